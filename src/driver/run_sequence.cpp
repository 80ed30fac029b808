#include "driver/run_sequence.h"

#include "driver/stop.h"
#include "textio/log.h"

namespace quib {

int run_main(int, char**) {
    try {
        stop_error("no solving stage is available yet");
    } catch (const Stop& s) {
        log::line(s.what());
        log::flush();
        return s.status;
    }
}

}  // namespace quib
