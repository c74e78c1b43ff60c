// Helpers for the archive tests: the standard archivers run in a temporary
// directory, and reading a member or an input file whole; the hand-made
// headers are in archive_bytes.h.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "archive_bytes.h"
#include "common/temp_dir.h"
#include "streams/archive.h"
#include "streams/url_dir.h"
#include "streams/url_file.h"
#include "streams/url_pipe.h"
#include "streams/input_file.h"

inline void add_basic_modules() {
    url_add_module(&URL_module_file);
    url_add_module(&URL_module_dir);
    url_add_module(&URL_module_pipe);
}

// A test that works in a temporary directory of its own (where a command
// would leave its marker) and forgets the archives it indexed.
struct ArchiveDirTest : testing::Test {
    TempDir d;
    std::string old_cwd;
    void SetUp() override {
        add_basic_modules();
        char buf[4096];
        old_cwd = getcwd(buf, sizeof buf);
        ASSERT_EQ(chdir(d.path.c_str()), 0);
    }
    void TearDown() override {
        free_archive_files();
        ASSERT_EQ(chdir(old_cwd.c_str()), 0);
    }
};

inline std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Runs a shell command line of the test's own making in dir.
inline int run_in(const std::string &dir, const std::string &cmd) {
    return std::system(("cd '" + dir + "' && ( " + cmd + " ) >/dev/null 2>&1").c_str());
}

// Reads a whole stream; "<null>" when it did not open, "<error>" on a failed read.
inline std::string read_stream(UrlStream *u) {
    if (u == nullptr) return "<null>";
    std::string out;
    char buf[3000];
    long n;
    while ((n = url_read(u, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    url_close(u);
    return n < 0 ? out + "<error>" : out;
}

inline std::string read_member(const std::string &name) {
    std::vector<char> n(name.begin(), name.end());
    n.push_back('\0');
    return read_stream(url_arc_open(n.data()));
}

inline std::string read_input_file(const std::string &name) {
    std::vector<char> n(name.begin(), name.end());
    n.push_back('\0');
    InputFile *tf = open_file(n.data(), 1, 0);
    if (tf == nullptr) return "<null>";
    std::string out;
    char buf[4096];
    long got;
    while ((got = tf_read(buf, 1, sizeof buf, tf)) > 0) out.append(buf, static_cast<size_t>(got));
    close_file(tf);
    return out;
}

inline std::vector<std::string> expand(std::vector<std::string> names) {
    std::vector<char *> argv;
    for (auto &n : names) argv.push_back(n.data());
    int n = static_cast<int>(argv.size());
    char **out = expand_archive_names(&n, argv.data());
    std::vector<std::string> v;
    if (out == nullptr) return v;
    for (int i = 0; i < n; i++) v.push_back(out[i]);
    free(out[0]);
    free(out);
    return v;
}

// The members of an archive in index order, by expansion.
inline std::vector<std::string> members(const std::string &archive) {
    std::vector<std::string> v;
    for (auto &s : expand({archive})) v.push_back(s.substr(s.rfind('#') + 1));
    return v;
}

// Compares long byte strings without printing them.
inline void expect_same(const std::string &got, const std::string &want, const std::string &what) {
    EXPECT_TRUE(got == want) << what << ": " << got.size() << " bytes read, " << want.size() << " wanted"
                             << (got == "<null>" ? " (did not open)" : "");
}
