// Start-up, configuration, options, the play stage and shutdown of the
// player program.  Signals only count and set flags here: the program
// thread notices them at its next block and leaves through the common exit
// path, so a file being written is closed with a correct header; a fallback
// alarm ends the process if that path has not finished within two seconds.
// An interrupt then ends the process by SIGINT itself, so that a calling
// shell loop sees it and stops too.
#include "frontend/larkspin_main.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <unistd.h>

#include "frontend/config_reader.h"
#include "player/common/engine_options.h"
#include "player/common/hooks.h"
#include "player/dispatch/commands.h"
#include "player/wrd/wrd_dispatch.h"
#include "player/instruments/instrument.h"
#include "player/instruments/soundfont.h"
#include "player/song/freq_table_loader.h"
#include "player/reading/read_song.h"
#include "player/song/smf_reader.h"
#include "player/output/effects.h"
#include "player/dispatch/event_dispatch.h"
#include "player/synth/mixer.h"
#include "player/dispatch/song_loop.h"
#include "player/synth/resample.h"
#include "player/synth/sample_processing.h"
#include "frontend/dumb_interface.h"
#include "frontend/options.h"
#include "frontend/version.h"
#include "platform/screen.h"
#include "player/output/audio_queue.h"
#include "player/output/display_trace.h"
#include "player/synth/sample_processing.h"
#include "player/common/tables.h"
#include "streams/archive.h"
#include "streams/url_dir.h"
#include "streams/url_file.h"
#include "streams/url_pipe.h"
#include "streams/url_uudecode.h"
#include "support/file_names.h"
#include "streams/input_file.h"
#include "support/memory.h"
#include "streams/playlist.h"
#include "support/random.h"
#include "support/string_table.h"

volatile int signal_exit_status = 0;
static volatile sig_atomic_t interrupted = 0;
// SoundFonts named with -x that could not be loaded: the rest plays, but
// the run fails as it does for an unreadable song.
static int failed_soundfonts = 0;

static UrlModule *url_module_list[] = {&URL_module_file, &URL_module_dir, &URL_module_pipe, nullptr};
static const int32 builtin_drumchannels[] = {10, -1};
static const char *const option_string = "4A:aB:b:C:c:D:d:eE:Ffg:hI:i:jk:L:n:O:o:P:p:Q:q:R:rS:s:t:UW:w:x:Z:";

// Only async-signal-safe calls: the fallback alarm comes here too.
static void die_by_interrupt(void) {
    signal(SIGINT, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(SIGINT);
    _exit(128 + SIGINT);
}

static void fallback_exit(int) {
    screen_restore_from_signal();
    if (!signal_exit_status && interrupted) die_by_interrupt();
    _exit(1);
}

void sigterm_exit(int sig) {
    static const char hex[] = "0123456789abcdef";
    static volatile sig_atomic_t alarm_armed = 0;
    // A broken pipe may be standard error itself: the notice below would
    // raise it again on return and the handler would never leave.
    if (sig == SIGPIPE) signal(SIGPIPE, SIG_IGN);
    char tail[3] = {hex[(sig >> 4) & 0xF], hex[sig & 0xF], '\n'};
    (void)!write(2, "Terminated sig=0x", 17);
    (void)!write(2, tail, 3);
    if (sig == SIGINT) interrupted = 1;
    if (sig == SIGINT && intr <= 2) {
        intr = intr + 1;
        signal(SIGINT, sigterm_exit);
    } else {
        // A fourth interrupt ends the program as the first would have.
        if (sig != SIGINT) signal_exit_status = 1;
        intr = intr + 1;
    }
    // The main path may be blocked (a pipe, a full ring, a paused song);
    // make sure the process ends soon whatever it is doing.  Armed once:
    // arming it again would put the deadline off with every signal.
    if (!alarm_armed) {
        alarm_armed = 1;
        signal(SIGALRM, fallback_exit);
        alarm(2);
    }
}

void larkspin_arc_error_handler(char *msg) {
    if (open_file_noise_mode) ctl->cmsg(MSG_WARNING, LEVEL_NORMAL, "%s", msg);
}

void larkspin_start_initialize(void) {
    static int first = 1;
    if (output_text_code == nullptr) output_text_code = safe_strdup("AUTO");
    if (opt_aq_max_buff == nullptr) opt_aq_max_buff = safe_strdup("5.0");
    if (opt_aq_fill_buff == nullptr) opt_aq_fill_buff = safe_strdup("100%");

    uint32 one = 1;
    if (*reinterpret_cast<unsigned char *>(&one) != 1) {
        (void)!write(2, "Byte order is miss configured.\n", 31);
        exit(1);
    }

    quietchannels = 0;
    default_drumchannels = 0;
    for (int i = 0; builtin_drumchannels[i] > 0; i++) default_drumchannels |= 1u << (builtin_drumchannels[i] - 1);
    for (int i = 16; i < 32; i++)
        if (default_drumchannels & (1u << (i - 16))) default_drumchannels |= 1u << i;

    if (program_name == nullptr) program_name = const_cast<char *>("Larkspin");
    uudecode_unquote_html = 1;
    for (int i = 0; i < 32; i++) {
        default_program[i] = 0;
        memset(channel[i].drums, 0, sizeof channel[i].drums);
    }
    arc_error_handler = larkspin_arc_error_handler;
    command_poll_hook = check_apply_control;

    if (wrdt == nullptr) wrdt = &null_wrdt_mode;
    if (play_mode == nullptr) {
        play_mode = play_mode_list[0];
        const char *id = getenv("LARKSPIN_OUTPUT_ID");
        if (id != nullptr)
            for (int i = 0; play_mode_list[i]; i++)
                if (play_mode_list[i]->id_character == id[0]) {
                    play_mode = play_mode_list[i];
                    break;
                }
    }

    if (first) {
        got_a_configuration = 0;
        for (int i = 0; url_module_list[i]; i++) url_add_module(url_module_list[i]);
        init_string_table(&opt_config_string);
        opt_config_trust.clear();
        opt_config_from_command_line.clear();
        init_tables();
        for (int i = 0; i < 256; i++) special_patch[i] = nullptr;
        init_midi_trace();
        int_rand(-1);
        int_rand(42);
    }
    first = 0;
}

static int read_config_with_trust(char *name, int is_text, int trusted) {
    int saved = config_trusted;
    config_trusted = trusted;
    int rc = read_config_file(name, is_text);
    config_trusted = saved;
    return rc;
}

// The current directory may be a folder of downloaded songs: its
// configuration is read, but nothing in it may run a command or choose
// the output.
static int read_untrusted_config(const char *name) {
    return read_config_with_trust(const_cast<char *>(name), 0, 0);
}

int read_user_config_file(void) {
    const char *home = getenv("HOME");
    if (home == nullptr) {
        ctl->cmsg(MSG_INFO, LEVEL_PROGRESS, "Warning: HOME environment is not defined.");
        return 0;
    }
    char path[5120];
    snprintf(path, sizeof path, "%s/.larkspin.cfg", home);
    FILE *fp = fopen(path, "r");
    if (fp == nullptr) {
        ctl->cmsg(MSG_INFO, LEVEL_PROGRESS, "%s: %s", path, strerror(errno));
        return 0;
    }
    fclose(fp);
    return read_config_file(path, 0);
}

int larkspin_pre_load_configuration(void) {
    // Most song folders have no configuration of their own: a missing one is
    // not worth an error (which would also hold playing back one second).
    if (access(".//larkspin.cfg", F_OK) == 0 && read_untrusted_config(".//larkspin.cfg") == 0)
        got_a_configuration = 1;
    if (read_user_config_file())
        ctl->cmsg(MSG_INFO, LEVEL_PROGRESS, "Warning: Can't read ~/.larkspin.cfg correctly");
    return 0;
}

int larkspin_post_load_configuration(void) {
    int errcnt = 0;
    if (!got_a_configuration && try_config_again && read_untrusted_config(".//larkspin.cfg") == 0)
        got_a_configuration = 1;
    if (opt_config_string.nstring > 0) {
        char **list = make_string_array(&opt_config_string);
        if (list != nullptr) {
            for (size_t i = 0; list[i]; i++) {
                int trusted = i < opt_config_trust.size() && opt_config_trust[i];
                config_text_from_command_line =
                    i < opt_config_from_command_line.size() && opt_config_from_command_line[i];
                int rc = read_config_with_trust(list[i], 1, trusted);
                config_text_from_command_line = 0;
                if (rc == 0)
                    got_a_configuration = 1;
                else
                    errcnt++;
            }
            free(list[0]);
            free(list);
        }
    }
    if (!got_a_configuration) errcnt++;
    return errcnt;
}

void larkspin_init_player(void) {
    if (opt_output_rate != 0)
        play_mode->rate = opt_output_rate;
    else if (play_mode->rate == 0)
        play_mode->rate = DEFAULT_OUTPUT_RATE;
    drumchannels = default_drumchannels;
    drumchannel_mask = default_drumchannel_mask;
    if (opt_buffer_fragments != -1) {
        if (play_mode->flag & MODE_FRAGMENTS)
            play_mode->extra_param[0] = opt_buffer_fragments;
        else
            ctl->cmsg(MSG_WARNING, LEVEL_NORMAL, "%s: -B option is ignored", play_mode->id_name);
    }
}

void larkspin_init_aq_buff(void) {
    if ((play_mode->flag & (MODE_PCM | MODE_TIMING)) != (MODE_PCM | MODE_TIMING)) return;
    double max = atof(opt_aq_max_buff), fill = atof(opt_aq_fill_buff);
    double dev = static_cast<double>(aq_get_dev_queuesize()) / play_mode->rate;
    if (strchr(opt_aq_max_buff, '%')) {
        max = (max - 100) * dev / 100;
        if (max < 0) max = 0;
    }
    if (strchr(opt_aq_fill_buff, '%')) fill = dev * fill / 100;
    aq_set_soft_queue(max, fill);
}

// Closes what the play stage opened; after a signal the queued audio is
// dropped and the program ends: by SIGINT after an interrupt, with status 1
// after a terminate signal or a broken pipe.
static void shutdown_player(void) {
    if (intr) aq_flush(1);
    play_mode->close_output();
    ctl->close();
    wrdt->close();
    free_archive_files();
    if (signal_exit_status) exit(signal_exit_status);
    if (interrupted) {
        fflush(nullptr);
        die_by_interrupt();
    }
}

int larkspin_play_main(int nfiles, char **files) {
    if (nfiles == 0) return 0;
    int output_fd_used = 0, input_fd_used = 0;
    if (opt_output_name != nullptr) {
        play_mode->name = opt_output_name;
        if (strcmp(opt_output_name, "-") == 0) output_fd_used = 1;
    }
    for (int i = 0; i < nfiles; i++)
        if (strcmp(files[i], "-") == 0) input_fd_used = 1;

    if (ctl->open(input_fd_used, output_fd_used)) {
        fprintf(stderr, "Couldn't open %s (`%c')\n", ctl->id_name, ctl->id_character);
        return 3;
    }
    if (wrdt->open(wrdt_open_opts)) {
        fprintf(stderr, "Couldn't open WRD Tracer: %s (`%c')\n", wrdt->id_name, wrdt->id_character);
        ctl->close();
        return 1;
    }
    signal(SIGINT, sigterm_exit);
    signal(SIGTERM, sigterm_exit);
    signal(SIGPIPE, sigterm_exit);

    ctl->cmsg(MSG_INFO, LEVEL_DEBUG, "Open output: %c, %s", play_mode->id_character, play_mode->id_name);
    if (play_mode->open_output() < 0) {
        ctl->cmsg(MSG_FATAL, LEVEL_NORMAL, "Couldn't open %s (`%c')", play_mode->id_name, play_mode->id_character);
        ctl->close();
        wrdt->close();
        return 2;
    }
    if (control_ratio == 0) control_ratio = output_control_ratio();
    failed_soundfonts = init_load_soundfont();
    aq_setup();
    larkspin_init_aq_buff();
    if (allocate_cache_size > 0) resamp_cache_reset();
    if (def_instr_name[0]) set_default_instrument(def_instr_name);

    if (ctl->flags & CTLF_LIST_RANDOM)
        randomize_string_list(files, nfiles);
    else if (ctl->flags & CTLF_LIST_SORT)
        sort_pathname(files, nfiles);

    ctl->cmsg(MSG_INFO, LEVEL_DEBUG, "pass_playing_list() nfiles=%d", nfiles);
    ctl->pass_playing_list(nfiles, files);
    shutdown_player();
    // A failed write was reported where it happened, like a failed open.
    return aq_output_error ? 2 : 0;
}

int larkspin_main(int argc, char **argv) {
    if (argc > 0 && argv[0]) {
        char *p = pathsep_strrchr(argv[0]);
        program_name = p ? p + 1 : argv[0];
    }
    ctl = &dumb_control_mode;
    set_out_of_memory_handler();
    if (program_name && strncmp(program_name, "larkspin", 8) != 0) {
        static const struct {
            const char *name;
            size_t len;
            char letter;
        } alt[] = {{"plumet", 6, 'q'}, {"corvane", 7, 'k'}, {"silvane", 6, 'g'},
                   {"ostrane", 7, 'm'}, {"brelune", 7, 'a'}, {"quorrel", 7, 'i'}};
        for (auto &a : alt)
            if (strncmp(program_name, a.name, a.len) == 0) {
                char text[2] = {a.letter, '\0'};
                set_ctl(text);
                break;
            }
    }
    if (argc <= 1) {
        interesting_message();
        return 0;
    }
    larkspin_start_initialize();
    int err = larkspin_pre_load_configuration();
    if (err) return err;

    int c;
    opterr = 1;
    optind = 1;
    while ((c = getopt(argc, argv, option_string)) != -1)
        if ((err = set_lrk_opt(c, optarg)) != 0) break;

    err += larkspin_post_load_configuration();
    if (err || optind >= argc) {
        if (!got_a_configuration)
            ctl->cmsg(MSG_FATAL, LEVEL_NORMAL, "%s: Can't read any configuration file.\nPlease check .//larkspin.cfg",
                      program_name);
        else
            ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "Try %s -h for help", program_name);
        return 1;
    }
    larkspin_init_player();

    int nfiles = argc - optind;
    char **files = expand_file_archives(argv + optind, &nfiles);
    // The names share one block, which element 0 points to until the list
    // is shuffled or sorted.
    char *names = files != nullptr ? files[0] : nullptr;
    if (dumb_error_count) sleep(1);
    int status = larkspin_play_main(nfiles, files);
    free(names);
    free(files);
    // As file tools do: the rest of the list played, but an operand failed.
    if (status == 0 && (failed_songs > 0 || unreadable_playlists > 0 || failed_soundfonts > 0)) status = 1;
    return status;
}
