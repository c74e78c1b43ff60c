#include "tests/player/song_test_support.h"

#include "support/input_file.h"

std::vector<Message> messages;

// Keeps messages of every type and level without filtering. vsnprintf cuts text longer than 9999
// characters to fit the buffer.
static int capture_cmsg(int type, int level, const char *fmt, ...) {
    char buf[10000];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    messages.push_back({type, level, buf});
    return 0;
}
static int cap_open(int, int) { return 0; }
static void cap_close(void) {}
static int cap_read(int32 *) { return 0; }
static void cap_event(ControlEvent *) {}

// Only the message callback records anything; the other functions accept the call and do nothing.
ControlMode capture_control_mode = {"capture", 'C', 4, 0, 1, 0, cap_open, cap_close, nullptr, cap_read, capture_cmsg, cap_event};

// The function pointers are null, so this record only describes a format. song_test_setup
// overwrites its rate and flag.
PlayMode test_play_mode = {44100, ENC_SIGNED | ENC_16BIT, MODE_PCM, -1, {0, 0, 0, 0, 0}, "test", 't', "", nullptr, nullptr, nullptr, nullptr};

int count_messages(int type, const std::string &part) {
    int n = 0;
    for (const Message &m : messages)
        if (m.type == type && m.text.find(part) != std::string::npos) n++;
    return n;
}

int count_problems(void) {
    int n = 0;
    for (const Message &m : messages)
        if (m.type == MSG_WARNING || m.type == MSG_ERROR || m.type == MSG_FATAL) n++;
    return n;
}

static int song_serial = 0;

void song_test_setup(int rate) {
    ctl = &capture_control_mode;
    capture_control_mode.trace_playing = 0;
    test_play_mode.rate = rate;
    test_play_mode.flag = MODE_PCM;
    play_mode = &test_play_mode;
    messages.clear();
    snprintf(current_filename, sizeof current_filename, "test-song-%d.mid", ++song_serial);
    current_file_info = get_midi_file_info(current_filename, 1);
}

int read_smf_bytes(const smf::Bytes &bytes) {
    smf::Bytes copy = bytes;
    InputFile *tf = open_with_mem(reinterpret_cast<char *>(copy.data()), static_cast<long>(copy.size()), 0);
    char magic[4];
    tf_read(magic, 1, 4, tf);
    readmidi_read_init();
    int r = read_smf_file(tf);
    close_file(tf);
    return r;
}

std::vector<MidiEvent> list_events(void) {
    int32 n;
    MidiEvent *e = readmidi_event_array(&n);
    return e ? std::vector<MidiEvent>(e + 1, e + n) : std::vector<MidiEvent>();
}

// Unlike read_smf_bytes, passes the stream on from its very first byte, magic included. The
// returned array is copied and then freed here; for a null result the vector stays empty and the
// free does nothing.
std::vector<MidiEvent> read_song_bytes(const smf::Bytes &bytes, int32 *samples) {
    smf::Bytes copy = bytes;
    InputFile *tf = open_with_mem(reinterpret_cast<char *>(copy.data()), static_cast<long>(copy.size()), 0);
    int32 count = 0, sp = 0;
    MidiEvent *ev = read_midi_file(tf, &count, &sp, current_filename);
    close_file(tf);
    if (samples) *samples = sp;
    std::vector<MidiEvent> out;
    if (ev) out.assign(ev, ev + count);
    free(ev);
    return out;
}

std::vector<MidiEvent> of_type(const std::vector<MidiEvent> &evs, int type) {
    std::vector<MidiEvent> out;
    for (const MidiEvent &e : evs)
        if (e.type == type) out.push_back(e);
    return out;
}
