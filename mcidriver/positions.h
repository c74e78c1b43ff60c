// The driver's positions: bytes of output audio played, the song length
// and byte rate, and the two time formats callers may speak.  All of it is
// shared by callers, the worker and the mixer's callback, so it lives under
// one lock (which the cue table shares).
#pragma once
#include <cstdint>
#include <mutex>

constexpr int32_t TIME_FORMAT_MS = 1;
constexpr int32_t TIME_FORMAT_MMTIME = 2;

// a × b / c with a 64-bit product; 0 when c is 0, the largest value when
// the quotient does not fit.
uint32_t muldiv(uint32_t a, uint32_t b, uint32_t c);

extern std::mutex position_lock;
// Under position_lock.
extern uint32_t currtime, maxtime, sectime;
extern int32_t timeformat;

// These take the lock themselves.
uint32_t timetommtime(uint32_t bytes);
uint32_t mmtimetotime(uint32_t value);
// false (and nothing changed) for a format other than the two known.
bool set_time_format(int32_t format);
int32_t current_time_format();
// The song's length and byte rate from its samples at the output format.
void ctl_total_time(int32_t samples);
// Back to no song: format mmtime, nothing played, no length.
void positions_reset();
// No song: nothing played, no length; the time format stays.
void positions_reset_song();
uint32_t song_position();  // currtime, clamped to the song
uint32_t song_length();
void set_song_position(uint32_t bytes);  // clamped to the song
// The output sample a PLAY starts from.
int32_t play_start_sample(int32_t rate);
