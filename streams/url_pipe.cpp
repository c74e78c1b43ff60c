// Stream kind 7 over a command's standard output.  The shell form serves
// the user's "command |" names; the argument-list form serves programs the
// system names itself, so no file name ever reaches a shell.
#include "streams/url_pipe.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

extern char **environ;

namespace {
constexpr size_t PIPE_BUFSIZ = 5120;

// pid decides how the stream is closed: a popen stream must go to pclose, while a spawned program
// is waited for by its process id.
struct URL_pipe {
    UrlStream common;
    FILE *fp;
    pid_t pid;  // 0: opened with popen
};

URL_pipe *pipe_of(UrlStream *url) { return reinterpret_cast<URL_pipe *>(url); }

long url_pipe_read(UrlStream *url, void *buff, long n) {
    return static_cast<long>(fread(buff, 1, static_cast<size_t>(n), pipe_of(url)->fp));
}

char *url_pipe_gets(UrlStream *url, char *buff, int n) {
    if (n <= 0) return buff;
    return fgets(buff, n, pipe_of(url)->fp);
}

int url_pipe_fgetc(UrlStream *url) {
    int c = getc(pipe_of(url)->fp);
    return c == EOF ? -1 : c;
}

void url_pipe_close(UrlStream *url) {
    int save = errno;
    URL_pipe *p = pipe_of(url);
    if (p->pid == 0) {
        pclose(p->fp);
    } else {
        // The read end is closed before the wait. A child still blocked on a full pipe then has
        // its write fail and can end; waiting first could hang for good. The wait is repeated when
        // a signal interrupts it, so the child does not stay a zombie.
        fclose(p->fp);
        while (waitpid(p->pid, nullptr, 0) == -1 && errno == EINTR) {
        }
    }
    free(url);
    errno = save;
}

UrlStream *pipe_stream(FILE *fp, pid_t pid) {
    auto *url = reinterpret_cast<URL_pipe *>(alloc_url(sizeof(URL_pipe)));
    url->common.type = URL_pipe_t;
    url->common.url_read = url_pipe_read;
    url->common.url_gets = url_pipe_gets;
    url->common.url_fgetc = url_pipe_fgetc;
    url->common.url_close = url_pipe_close;
    url->fp = fp;
    url->pid = pid;
    return &url->common;
}

// The last '|' when only blanks follow it, else NULL.
const char *command_bar(const char *s) {
    // "ls | wc | " matches at its second bar, since only a blank follows it; "a | b" does not
    // match, because text follows its last bar.
    const char *bar = strrchr(s, '|');
    if (bar == nullptr) return nullptr;
    for (const char *p = bar + 1; *p; p++)
        if (*p != ' ') return nullptr;
    return bar;
}
}  // namespace

UrlModule URL_module_pipe = {URL_pipe_t, name_pipe_check, nullptr, url_pipe_open, nullptr};

int name_pipe_check(char *s) { return command_bar(s) != nullptr; }

UrlStream *url_pipe_open(char *command) {
    // A command cut to fit would run something other than what was asked.
    if (strlen(command) > PIPE_BUFSIZ - 1) {
        errno = ENAMETOOLONG;
        url_errno = URLERR_URLTOOLONG;
        return nullptr;
    }
    std::string cmd(command);
    // The closing bar and the blanks before it are removed, so "ls -l | " runs as "ls -l". Bars
    // further left stay and are the shell's own pipes. A name without a closing bar is run as it
    // stands.
    if (const char *bar = command_bar(command)) {
        cmd.resize(static_cast<size_t>(bar - command));
        while (!cmd.empty() && cmd.back() == ' ') cmd.pop_back();
        // A name of nothing but blanks and the bar leaves no command to run.
        if (cmd.empty()) {
            errno = ENOENT;
            url_errno = URLERR_IURLF;
            return nullptr;
        }
    }
    FILE *fp = popen(cmd.c_str(), "r");
    if (fp == nullptr) {
        url_errno = errno;
        return nullptr;
    }
    return pipe_stream(fp, 0);
}

UrlStream *url_pipe_exec_open(char *const argv[]) {
    int fds[2];
    // Both ends are close-on-exec, so neither they nor their copies in other programs started
    // meanwhile stay open past an exec. The copy that dup2 makes on standard output does not carry
    // the flag, so the child keeps that one.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        url_errno = errno;
        return nullptr;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent must give up its write end whether or not the spawn worked; while it is open,
    // reading would never reach the end of the output.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        // posix_spawnp returns its error code instead of setting errno, so the code is stored in
        // both variables here.
        errno = url_errno = rc;
        return nullptr;
    }
    FILE *fp = fdopen(fds[0], "rb");
    if (fp == nullptr) {
        // The child is already running, so it has to be reaped even though no stream is made. The
        // cause is saved first, because close and waitpid may change errno.
        int e = errno;
        close(fds[0]);
        while (waitpid(pid, nullptr, 0) == -1 && errno == EINTR) {
        }
        errno = url_errno = e;
        return nullptr;
    }
    return pipe_stream(fp, pid);
}
