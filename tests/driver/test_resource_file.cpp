#include "driver/resource_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/stop.h"

namespace quib {
namespace {

namespace fs = std::filesystem;

class ResourceFile : public testing::Test {
  protected:
    fs::path dir = fs::temp_directory_path() / ("quib_rc_" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }

    // Reads `text` as the resource file; returns the log.
    std::string read(const std::string& text, RunSettings& s) {
        const auto path = (dir / ".quibrc").string();
        std::ofstream(path) << text;
        testing::internal::CaptureStdout();
        try {
            rdquibrc(path, s);
        } catch (...) {
            testing::internal::GetCapturedStdout();
            throw;
        }
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(ResourceFile, SettingsLineAndDataLines) {
    RunSettings s;
    const std::string log = read(
        "7 8 x  # N and O are acidic\n"
        "PELK ORCA mf= 400.0 lw= 1.5 J= on T= 300.0\n"
        "Z  sigma  delta  active\n"
        "1 31.8 0.0 1\n"
        "6 182.5 0.0 0\n"
        "1 31.9\n",
        s);
    EXPECT_EQ(s.acid_flag[7], 1);
    EXPECT_EQ(s.acid_flag[8], 1);
    EXPECT_EQ(s.acid_flag[6], 0);
    EXPECT_EQ(s.qcsource, 2);
    EXPECT_EQ(s.mf, 400.0);
    EXPECT_EQ(s.lw, 1.5);
    EXPECT_EQ(s.temperature, 300.0);
    EXPECT_FALSE(s.onlyshifts);
    EXPECT_EQ(s.REF[1][1], 31.9);  // a later line overwrites field by field
    EXPECT_EQ(s.REF[1][2], 0.0);
    EXPECT_EQ(s.ACTIVE[1], 1);
    EXPECT_EQ(s.REF[6][1], 182.5);
    EXPECT_EQ(s.ACTIVE[6], 0);
    EXPECT_NE(log.find(" reading <" + (dir / ".quibrc").string() + "> for standard data\n"), std::string::npos);
    EXPECT_NE(log.find(" Read ORCA from quibrc\n"), std::string::npos);
    EXPECT_NE(log.find(" 1 31.9 0.0 1\n"), std::string::npos);
}

TEST_F(ResourceFile, CommandLineValuesWin) {
    RunSettings s;
    s.mf = 300.0, s.mf_given = true;
    s.lw = 0.2, s.lw_given = true;
    s.qcsource = 4, s.qcsource_given = true;
    read("8\nPELK TM mf= 400.0 lw= 1.5 J= off\nheader\n1 31.8 0.0 1\n", s);
    EXPECT_EQ(s.mf, 300.0);
    EXPECT_EQ(s.lw, 0.2);
    EXPECT_EQ(s.qcsource, 4);
    EXPECT_TRUE(s.onlyshifts);

    RunSettings t;
    read("8\nPELK TM mf=400.0\nheader\n", t);
    EXPECT_EQ(t.qcsource, 1);
    EXPECT_EQ(t.mf, -1.0);  // "mf=400.0" as one field: the next field is no number
}

TEST_F(ResourceFile, WithoutSettingsLineTheDataStartOnLineThree) {
    RunSettings s;
    read("8\nZ sigma delta active\n1 31.8 0.0 1\n", s);
    EXPECT_EQ(s.ACTIVE[1], 1);
    EXPECT_EQ(s.REF[1][1], 31.8);
}

TEST_F(ResourceFile, AtomicNumbersOutsideTheTablesAreIgnoredWithAWarning) {
    RunSettings s;
    const std::string log = read("8 87 0\nheader\n101 1.0 2.0 1\n0 1.0 0 1\n1 31.8 0.0 1\n", s);
    EXPECT_NE(log.find("atomic number 87 is outside 1..86 and is ignored"), std::string::npos);
    EXPECT_NE(log.find("line 3: atomic number 101 is outside 1..100"), std::string::npos);
    EXPECT_EQ(s.acid_flag[8], 1);
    EXPECT_EQ(s.ACTIVE[1], 1);
}

TEST_F(ResourceFile, Failures) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"", "ERROR while reading file!"},
        {"8\n", "ERROR while reading file!"},
        {"8\nheader\n1 31.8 0.0 1\n\n", "ERROR reading standard data in quibrc"},
        {"8\nheader\nH 31.8 0.0 1\n", "ERROR reading standard data in quibrc"},
    };
    for (const auto& c : cases) {
        RunSettings s;
        try {
            read(c.text, s);
            ADD_FAILURE() << c.text;
        } catch (const Stop& e) {
            EXPECT_STREQ(e.what(), c.message) << c.text;
            EXPECT_EQ(e.status, 1);
        }
    }
    RunSettings s;
    testing::internal::CaptureStdout();
    EXPECT_THROW(rdquibrc((dir / "missing").string(), s), Stop);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " file:" + (dir / "missing").string() + "\n");
}

TEST_F(ResourceFile, WorkingDirectoryFileWinsOverTheHomeDirectory) {
    std::ofstream(dir / "here") << "8\n";
    EXPECT_EQ(resource_file_path((dir / "here").string()), (dir / "here").string());
    const char* home = std::getenv("HOME");
    ASSERT_NE(home, nullptr);
    EXPECT_EQ(resource_file_path((dir / "absent").string()), std::string(home) + "/.quibrc");
}

}  // namespace
}  // namespace quib
