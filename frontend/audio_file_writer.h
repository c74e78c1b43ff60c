// The output devices that write audio to a file or to standard output
// (RIFF WAVE, Sun AU, AIFF, raw PCM) and the code they share: opening the
// output, writing every byte, and keeping the header's size fields up to
// date every 128 KiB and at close, so a file cut short stays readable.
// Each format's own file holds its PlayMode record and its header layout.
#pragma once
#include <sys/types.h>

#include <vector>

#include "support/shared_tables.h"

extern PlayMode wave_play_mode;
extern PlayMode au_play_mode;
extern PlayMode aiff_play_mode;
extern PlayMode raw_play_mode;

// One size field of a header: a 32-bit value at a byte offset.
struct HeaderSizeField {
    off_t offset;
    uint32 value;
};

// One writer's fixed description and running state.
struct AudioFileWriter {
    PlayMode *pm;
    // Also the record's initial output name: the same pointer marks a name
    // the user did not choose.
    const char *default_name;
    // Shown after a header rewrite with the name and the data size; NULL
    // for a writer without a header (raw).
    const char *update_message;
    bool big_endian;
    // Fills the header's size fields for the data written so far; returns
    // their number.
    int (*size_fields)(const AudioFileWriter *w, HeaderSizeField out[4]);

    uint64 bytes_output;  // data bytes since open (not limited to 4 GiB)
    uint64 next_bytes;    // data size at which the header is next rewritten
    int already_warning_lseek;
    off_t header_base;    // where the header starts in the output
};

// The output's name as messages show it.
const char *audio_file_name(const AudioFileWriter *w);
// Opens the output ("-": standard output) and writes the header; 0, or -1
// after a message.
int audio_file_open(AudioFileWriter *w, const std::vector<uint8> &header);
// Writes the bytes; the count, or -1 after a message.
int audio_file_output(AudioFileWriter *w, const char *buf, int32 bytes);
// Rewrites the header where the output allows it, then closes it.
void audio_file_close(AudioFileWriter *w);
// Discarding succeeds (nothing is held back); nothing else is supported.
int audio_file_acntl(int request, void *arg);

// A size that saturates instead of wrapping past 4 GiB.
uint32 saturate_size32(uint64 v);

// Byte builders for headers.
void put_fourcc(std::vector<uint8> &h, const char *id);
void put_u16(std::vector<uint8> &h, uint32 v, bool big_endian);
void put_u32(std::vector<uint8> &h, uint32 v, bool big_endian);
