/*
 * Prepares the player's globals for song-reading tests, feeds byte buffers through the SMF reader
 * and answers questions about the messages and events that result. song_test_setup comes first,
 * because it selects the control mode, play mode and file record; read_smf_bytes then fills the
 * reader's event list, and list_events copies it out.
 */
#include "tests/player/song/song_test_support.h"

#include "streams/input_file.h"

int count_messages(int type, const std::string &part) {
    int n = 0;
    for (const capture::Message &m : capture::messages())
        if (m.type == type && m.text.find(part) != std::string::npos) n++;
    return n;
}

int count_problems(void) {
    int n = 0;
    for (const capture::Message &m : capture::messages())
        if (m.type == MSG_WARNING || m.type == MSG_ERROR || m.type == MSG_FATAL) n++;
    return n;
}

static int song_serial = 0;

void song_test_setup(int rate) {
    ctl = &capture::control_mode();
    ctl->trace_playing = 0;
    play_mode = &capture::play_mode_at(rate);
    play_mode->flag = MODE_PCM;
    capture::messages().clear();
    // The rising serial gives each setup a new name, so the record looked up by that name is not
    // one left by an earlier test.
    snprintf(current_filename, sizeof current_filename, "test-song-%d.mid", ++song_serial);
    current_file_info = get_midi_file_info(current_filename, 1);
}

int read_smf_bytes(const smf::Bytes &bytes) {
    smf::Bytes copy = bytes;
    InputFile *tf = open_with_mem(reinterpret_cast<char *>(copy.data()), static_cast<long>(copy.size()), 0);
    // Consumes the four magic bytes, so read_smf_file starts just after them.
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
    // Skips the head at e[0]: with n = 3 the copy holds e[1] and e[2].
    return e ? std::vector<MidiEvent>(e + 1, e + n) : std::vector<MidiEvent>();
}

std::vector<MidiEvent> of_type(const std::vector<MidiEvent> &evs, int type) {
    std::vector<MidiEvent> out;
    for (const MidiEvent &e : evs)
        if (e.type == type) out.push_back(e);
    return out;
}

void clear_pending_marks(void) {
    for (int b = 0; b < 128; b++)
        for (ToneBank *bank : {tonebank[b], drumset[b]})
            if (bank)
                for (ToneSlot &t : bank->tone)
                    if (t.instrument == INSTRUMENT_PENDING) t.instrument = nullptr;
}
