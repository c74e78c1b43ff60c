// The -h help text, through the user's pager when standard output is a
// terminal.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "frontend/options.h"
#include "frontend/version.h"

// Returns the stream for the help: a pipe into the PAGER command when standard output is a
// terminal and the variable is set and not empty, otherwise stdout. The caller must hand the
// result to close_pager, which tells the two cases apart.
FILE *open_pager(void) {
    const char *pager = getenv("PAGER");
    if (isatty(1) && pager != nullptr && *pager) {
        // Text still buffered in stdout has to leave before the pager starts writing to the same
        // terminal, or it could show up in the middle of the pager's output.
        fflush(stdout);
        // The pager is the user's own setting; running it is the job.
        FILE *fp = popen(pager, "w");
        // If popen fails, control drops to the return below and the help goes to stdout without
        // paging.
        if (fp != nullptr) return fp;
    }
    return stdout;
}

// A stream from popen must be closed with pclose, which also waits until the user leaves the
// pager; without that wait the program could end and the shell take the terminal back while the
// pager still runs. stdout is only flushed, so it stays usable afterwards.
void close_pager(FILE *fp) {
    if (fp != stdout)
        pclose(fp);
    else
        fflush(fp);
}

// A line that contains a percent sign is used as a printf format, so a literal percent must be
// doubled, as in "100%%". The two %s lines must keep their order, version before program name,
// because arguments are handed out by position. The closing nullptr ends the loop in help.
static const char *const help_list[] = {
    "Larkspin++ version %s (C) the Larkspin developers",
    " built on the work of the authors of the first version",
    " This program is free software and comes with ABSOLUTELY NO WARRANTY.",
    "",
    "",
    "Usage:",
    "  %s [options] filename [...]",
    "",
    "  Use \"-\" as filename to read a MIDI file from stdin",
    "",
    "Options:",
    "  -4       Toggle 4-point interpolation (default on)",
    "  -A n     Amplify volume by n percent (may cause clipping)",
    "  -a       Enable the antialiasing filter",
    "  -B n     Set number of buffer fragments",
    "  -C n     Set ratio of sampling and control frequencies",
    "  -c file  Read extra configuration file",
    "  -D n     Play drums on channel n",
    "  -E mode  Larkspin sequencer extensional modes:",
    "             mode = w/W : Enable/Disable Modulation wheel.",
    "                    p/P : Enable/Disable Portamento.",
    "                    v/V : Enable/Disable NRPN Vibrato.",
    "                    s/S : Enable/Disable Channel pressure.",
    "                    t/T : Enable/Disable Trace Text Meta Event at playing",
    "                    o/O : Enable/Disable Overlapped voice",
    "                    m<HH>: Define default Manufacture ID <HH> in two hex",
    "                    b<n>: Use tone bank <n> as the default",
    "                    B<n>: Always use tone bank <n>",
    "                    F<args>: For effect.  See below for effect options.",
    "                  default: -E wpvSTo",
    "  -F       Disable/Enable fast panning (toggle on/off, default is on)",
    "  -f       Enable fast decay mode (toggle)",
    "  -h       Display this help message",
    "  -I n     Use program n as the default",
    "  -i mode  Select user interface (see below for list)",
    "  -j       Realtime load instrument (toggle on/off)",
    "  -k msec  Specify audio queue time limit to reduce voice",
    "  -L dir   Append dir to search path",
    "  -O mode  Select output mode and format (see below for list)",
    "  -o file  Output to another file (or device/server)  (Use \"-\" for stdout)",
    "  -P file  Use patch file for all programs",
    "  -p n(a)  Allow n-voice polyphony.  Optional auto polyphony reduction toggle.",
    "  -p a     Toggle automatic polyphony reduction.  Enabled by default.",
    "  -Q n     Ignore channel n",
    "  -q m/n   Specify audio buffer in seconds",
    "             m:Maxmum buffer, n:Filled to start   (default is 5.0/100%%)",
    "             (size of 100%% equals device buffer size)",
    "  -R n     Pseudo Reveb (set every instrument's release to n ms",
    "             if n=0, n is set to 800(default)",
    "  -s f     Set sampling frequency to f (Hz or kHz)",
    "  -S n     Cache size (0 means no cache)",
    "  -t code  Output text language code:",
    "             code=auto  : Auto conversion by `LANG' environment variable",
    "                          (UNIX only)",
    "                  ascii : Convert unreadable characters to '.'(0x2e)",
    "                  nocnv : No conversion",
    "                  euc   : EUC-japan",
    "                  jis   : JIS",
    "                  sjis  : shift JIS",
    "  -U       Unload instruments from memory between MIDI files",
    "  -W mode  Select WRD interface (see below for list)",
    "  -x \"configuration-string\"",
    "           Read configuration from command line argument",
    "  -Z file  Load frequency table",
    nullptr};

// Lines with a conversion take the next of the arguments (the version,
// then the program name); a line whose first '%' is doubled is a format
// without arguments.
static void print_help_line(FILE *fp, const char *line, int *argi) {
    // Only the first percent sign decides the case, and at most one useful argument is passed: a
    // line may hold a single %s, and none after a doubled percent.
    const char *pct = strchr(line, '%');
    if (pct == nullptr) {
        fputs(line, fp);
    } else if (pct[1] == '%') {
        // fprintf ignores the extra 0; the call is needed to turn the doubled sign into one, so
        // "5.0/100%%" prints as "5.0/100%".
        fprintf(fp, line, 0);
    } else {
        const char *args[] = {larkspin_version, program_name};
        // The index is 0 at the version line and 1 at the usage line; from 2 on no argument is
        // left, and the empty string avoids reading past args.
        fprintf(fp, line, *argi < 2 ? args[*argi] : "");
        ++*argi;
    }
    fputc('\n', fp);
}

void help(void) {
    FILE *fp = open_pager();
    // Kept here because the count must survive from one line to the next; print_help_line moves it
    // on only for lines that took an argument.
    int argi = 0;
    for (int i = 0; help_list[i]; i++) print_help_line(fp, help_list[i], &argi);
    fputs("\nAvailable WRD interfaces (-W option):\n", fp);
    // The rows come from the device table, which ends with nullptr, so an entry added there
    // appears without a change here. The dumb tracer, with id 'd', gives "-Wd     dumb WRD
    // tracer".
    for (int i = 0; wrdt_list[i]; i++) fprintf(fp, "  -W%c     %s\n", wrdt_list[i]->id_character, wrdt_list[i]->id_name);
    fputs("\nAvailable output modes (-O option):\n", fp);
    for (int i = 0; play_mode_list[i]; i++)
        fprintf(fp, "  -O%c     %s\n", play_mode_list[i]->id_character, play_mode_list[i]->id_name);
    // This fixed block goes through fputs, so a percent sign added to it would print as it stands
    // and must not be doubled.
    fputs("\nOutput format options (append to -O? option):\n"
          "   `8'    8-bit sample width\n"
          "   `1'    16-bit sample width\n"
          "   `U'    U-Law encoding\n"
          "   `A'    A-Law encoding\n"
          "   `l'    linear encoding\n"
          "   `M'    monophonic\n"
          "   `S'    stereo\n"
          "   `s'    signed output\n"
          "   `u'    unsigned output\n"
          "   `x'    byte-swapped output\n",
          fp);
    fputs("\nAvailable interfaces (-i option):\n", fp);
    for (int i = 0; ctl_list[i]; i++) fprintf(fp, "  -i%c     %s\n", ctl_list[i]->id_character, ctl_list[i]->id_name);
    fputs("\nInterface options (append to -i? option):\n"
          "   `v'    more verbose (cumulative)\n"
          "   `q'    quieter (cumulative)\n"
          "   `t'    trace playing\n"
          "   `l'    loop playing (some interface ignore this option)\n"
          "   `r'    randomize file list arguments before playing\n"
          "   `s'    sorting file list arguments before playing\n",
          fp);
    fputs("\nEffect options:\n"
          "  -EFdelay=l : Left delay\n"
          "  -EFdelay=r : Right delay\n"
          "  -EFdelay=b : Rotate left & right\n"
          "  -EFdelay=0 : Disabled delay effect\n"
          "  -EFchorus=0 : Disable MIDI chorus effect control\n"
          "  -EFchorus=1[,level] : Enable MIDI chorus effect control\n"
          "                        `level' is optional to specify chorus level [0..127]\n"
          "  -EFchorus=2[,level] : Use the surround sound instead of detuned chorus.\n"
          "                        `level' is optional to specify level [0..63]\n"
          "  -EFreverb=0 : Disable MIDI reverb effect control\n"
          "  -EFreverb=1[,level] : Enable MIDI reverb effect control\n"
          "                        `level' is optional to specify reverb level [0..127]\n"
          "                        This effect is only available in stereo\n"
          "  -EFreverb=2 : Global reverb effect\n"
          "  -EFns=n : Enable the n th degree noiseshaping filter. n:[0..4]\n"
          "            This effect is only available for 8-bit linear encoding\n",
          fp);
    close_pager(fp);
}
