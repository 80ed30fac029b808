// Storage for the solver's large matrices and workspaces.
//
// The solver allocates and releases hundreds of megabytes per F combination.
// On fresh memory every 4 KiB page costs a page fault, and on virtual
// machines a fault can take tens of microseconds, which made allocation a
// noticeable share of a solve. Large buffers are therefore aligned to 2 MiB
// and offered to the kernel for transparent huge pages (one fault per 2 MiB);
// small ones come from the ordinary heap.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <type_traits>

namespace quib {

template <typename T>
class Buffer {
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    Buffer() = default;
    // n elements, zeroed unless zero is false.
    explicit Buffer(std::size_t n, bool zero = true) : n_(n) {
        if (n == 0) return;
        const std::size_t bytes = n * sizeof(T);
        void* p = nullptr;
        if (bytes >= huge_page) {
            const std::size_t rounded = (bytes + huge_page - 1) / huge_page * huge_page;
            if (posix_memalign(&p, huge_page, rounded) != 0) throw std::bad_alloc();
            madvise(p, rounded, MADV_HUGEPAGE);  // advice only: failure is harmless
        } else {
            p = std::malloc(bytes);
            if (!p) throw std::bad_alloc();
        }
        p_ = static_cast<T*>(p);
        if (zero) std::memset(p_, 0, bytes);
    }
    // Takes over n elements at p, a mapping of `mapped_bytes` bytes made with
    // mmap (shared with a helper process): it is unmapped when released.
    static Buffer adopt_mapping(T* p, std::size_t n, std::size_t mapped_bytes) {
        Buffer b;
        b.p_ = p;
        b.n_ = n;
        b.mapped_bytes_ = mapped_bytes;
        return b;
    }
    ~Buffer() {
        if (mapped_bytes_)
            munmap(p_, mapped_bytes_);
        else
            std::free(p_);
    }

    Buffer(const Buffer& other) : Buffer(other.n_, false) {
        if (n_) std::memcpy(p_, other.p_, n_ * sizeof(T));
    }
    Buffer& operator=(const Buffer& other) {
        if (this != &other) {
            Buffer copy(other);
            swap(copy);
        }
        return *this;
    }
    Buffer(Buffer&& other) noexcept { swap(other); }
    Buffer& operator=(Buffer&& other) noexcept {
        Buffer gone(std::move(other));
        swap(gone);
        return *this;
    }
    void swap(Buffer& other) noexcept {
        std::swap(p_, other.p_);
        std::swap(n_, other.n_);
        std::swap(mapped_bytes_, other.mapped_bytes_);
    }

    // Releases the memory.
    void reset() { Buffer().swap(*this); }

    T* data() { return p_; }
    const T* data() const { return p_; }
    std::size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    T& operator[](std::size_t i) { return p_[i]; }
    const T& operator[](std::size_t i) const { return p_[i]; }
    T* begin() { return p_; }
    T* end() { return p_ + n_; }
    const T* begin() const { return p_; }
    const T* end() const { return p_ + n_; }

  private:
    static constexpr std::size_t huge_page = std::size_t{2} << 20;
    T* p_ = nullptr;
    std::size_t n_ = 0;
    std::size_t mapped_bytes_ = 0;  // 0: from the heap
};

}  // namespace quib
