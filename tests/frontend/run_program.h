// Runs a built program with arguments in a directory of the test's own and
// gives its exit status, standard output and standard error.
#pragma once
#include <functional>
#include <string>
#include <vector>

struct ProgramResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out, err;
};

ProgramResult run_program(const std::string &program, const std::vector<std::string> &args,
                          const std::string &cwd = "", const std::vector<std::string> &env = {},
                          const std::string &stdin_data = "",
                          const std::function<void()> &child_setup = {});  // runs in the child before exec
std::string larkspin_path(const char *name = "larkspin");
// A fresh empty directory under the test temporary directory.
std::string make_temp_dir(const std::string &tag);
void write_file(const std::string &path, const std::string &bytes);
std::string read_file(const std::string &path);
