/*
 * Runs a program as a child process and collects what it prints, and gives the tests small helpers
 * for temporary directories and whole files. Three pipes replace the child's standard streams: the
 * input is written first and its pipe closed, then poll serves output and error together, so that
 * neither can fill up and stall the program while the other is read. The exit status is collected
 * last, after both streams have ended or 60 seconds have passed with no output.
 */
#include "run_program.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char **environ;

ProgramResult run_program(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
                          const std::vector<std::string> &env, const std::string &stdin_data,
                          const std::function<void()> &child_setup) {
    ProgramResult r;
    int out[2], err[2], in[2];
    if (pipe(out) || pipe(err) || pipe(in)) return r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        close(in[1]);
        close(out[0]);
        close(err[0]);
        // 126 tells a bad working directory apart from a failed exec, which gives 127.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        // The program starts with the signals as a shell would give them.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        // putenv keeps the pointer it is given, so each entry needs a copy that stays allocated.
        for (const auto &e : env) putenv(strdup(e.c_str()));
        if (child_setup) child_setup();
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(program.c_str()));
        for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (!stdin_data.empty()) (void)!write(in[1], stdin_data.data(), stdin_data.size());
    // Without this close the program would never see the end of its input.
    close(in[1]);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open_fds = 2;
    char buf[65536];
    while (open_fds > 0) {
        if (poll(fds, 2, 60000) <= 0) break;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_fds--;
            } else {
                (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
            }
        }
    }
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

std::string larkspin_path(const char *name) { return std::string(LARKSPIN_BINARY_DIR) + "/" + name; }

std::string make_temp_dir(const std::string &tag) {
    std::string tmpl = testing::TempDir() + "larkspin-" + tag + "-XXXXXX";
    // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated
    // copy; on failure the result is an empty string.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    const char *d = mkdtemp(buf.data());
    return d ? std::string(d) : std::string();
}

void write_file(const std::string &path, const std::string &bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that can't be opened reads as an empty string.
std::string read_file(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}
