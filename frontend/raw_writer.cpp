// The raw writer: the converted samples as they are, without a header.
#include "frontend/audio_file_writer.h"
#include "player/output/encodings.h"

namespace {

// Connects the raw format to the shared audio file writer: the operations in raw_play_mode hand
// raw_writer to the audio_file_ functions, with an empty header at open.
const char default_name[] = "output.raw";

AudioFileWriter raw_writer = {&raw_play_mode, default_name, nullptr, false, nullptr, 0, 0, 0, 0};

int raw_open(void) {
    // The encoding is settled before the file opens.
    raw_play_mode.encoding = validate_encoding(raw_play_mode.encoding, 0, 0);
    return audio_file_open(&raw_writer, {});
}

void raw_close(void) { audio_file_close(&raw_writer); }
int raw_output(char *buf, int32 bytes) { return audio_file_output(&raw_writer, buf, bytes); }

}  // namespace

PlayMode raw_play_mode = {
    32000, ENC_SIGNED | ENC_16BIT, MODE_PCM, -1, {0, 0, 0, 0, 0},
    "Raw waveform data", 'r', default_name,
    raw_open, raw_close, raw_output, audio_file_acntl,
};
