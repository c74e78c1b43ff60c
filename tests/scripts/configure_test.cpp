// The project as a user who only wants the program configures it: without
// the test packages (GoogleTest and zlib hidden from CMake) and without
// warnings as errors unless asked for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "script_fixture.h"

namespace {
ProgramResult configure(const std::string &build, const std::vector<std::string> &options) {
    std::vector<std::string> a{"-S", source_dir, "-B", build, "-G", LARKSPIN_GENERATOR, "-DCMAKE_BUILD_TYPE=Release",
                               "-DCMAKE_DISABLE_FIND_PACKAGE_ZLIB=ON", "-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON"};
    a.insert(a.end(), options.begin(), options.end());
    return run_program(LARKSPIN_CMAKE_COMMAND, a);
}

bool has_werror(const std::string &build) {
    return run_program("/bin/sh", {"-c", "grep -rqs -e -Werror \"$0\"/build.ninja \"$0\"/CMakeFiles \"$0\"/Makefile", build})
               .status == 0;
}

TEST(Configure, TheProgramNeedsNoTestPackages) {
    TempDir tmp;  // a build of the program: removed after
    const std::string &dir = tmp.path;
    // The hidden packages are really hidden: the tests cannot configure.
    ProgramResult with_tests = configure(dir + "/with-tests", {"-DLARKSPIN_TESTS=ON"});
    EXPECT_NE(with_tests.status, 0) << with_tests.out;

    ProgramResult r = configure(dir + "/program", {"-DLARKSPIN_TESTS=OFF"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(has_werror(dir + "/program"));
#ifdef LARKSPIN_LONG_TESTS
    // Built too: minutes, so in the optimised configuration only.
    ProgramResult b = run_program(LARKSPIN_CMAKE_COMMAND, {"--build", dir + "/program", "-j", "2", "--target", "larkspin"});
    ASSERT_EQ(b.status, 0) << b.out << b.err;
    ProgramResult h = run_program(dir + "/program/larkspin", {});
    EXPECT_NE(h.out.find("Larkspin"), std::string::npos) << h.out << h.err;
#endif
}

TEST(Configure, WarningsAreErrorsOnlyWhenAskedFor) {
    TempDir tmp;
    const std::string &dir = tmp.path;
    ProgramResult r = configure(dir, {"-DLARKSPIN_TESTS=OFF", "-DLARKSPIN_WERROR=ON"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has_werror(dir));
}
}  // namespace
