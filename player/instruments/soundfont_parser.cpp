// The SoundFont file parser.  The file is untrusted: every chunk is bounded
// by its parent, records are read one at a time so a size that lies about
// the file ends in a short read instead of a huge allocation, and zone
// indices that leave the lists read from the file are skipped with a
// warning.
#include "player/instruments/soundfont_parser.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/byte_order.h"
#include "player/instruments/instrument.h"

// Turns a SoundFont stream into a SoundFontInfo. load_soundfont checks the RIFF header and walks
// the top-level chunks, read_list walks the sub-chunks of one LIST, and read_sub_chunk hands each
// to a record reader. Bags and generators gather in the file-wide prbags and inbags, and
// build_layers cuts them into zones once the reading is over. Since those two lists are shared,
// loads must not overlap. correct_samples and sbk_to_sf2 are separate steps for version 1 data;
// the latter picks its formula from this table, which is indexed by generator number.
LayerItem layer_items[SF_GEN_COUNT] = {
    {SF_ADD, T_NOP, 0},          {SF_ADD, T_NOP, 0},          {SF_ADD, T_NOP, 0},         {SF_ADD, T_NOP, 0},
    {SF_ADD, T_NOP, 0},          {SF_ADD, T_PSHIFT, 0},       {SF_ADD, T_PSHIFT, 0},      {SF_ADD, T_PSHIFT, 0},
    {SF_ADD, T_CUTOFF, 13500},   {SF_ADD, T_FILTERQ, 0},      {SF_ADD, T_CSHIFT, 0},      {SF_ADD, T_CSHIFT, 0},
    {SF_ADD, T_NOP, 0},          {SF_ADD, T_TREMOLO, 0},      {SF_ADD, T_NOP, 0},         {SF_ADD, T_TENPCT, 0},
    {SF_ADD, T_TENPCT, 0},       {SF_ADD, T_PANPOS, 0},       {SF_ADD, T_NOP, 0},         {SF_ADD, T_NOP, 0},
    {SF_ADD, T_NOP, 0},          {SF_ADD, T_TIME, -12000},    {SF_ADD, T_FREQ, 0},        {SF_ADD, T_TIME, -12000},
    {SF_ADD, T_FREQ, 0},         {SF_ADD, T_TIME, -12000},    {SF_ADD, T_TIME, -12000},   {SF_ADD, T_TIME, -12000},
    {SF_ADD, T_TIME, -12000},    {SF_ADD, T_MODSUST, 0},      {SF_ADD, T_TIME, -12000},   {SF_ADD, T_TM_KEY, 0},
    {SF_ADD, T_TM_KEY, 0},       {SF_ADD, T_TIME, -12000},    {SF_ADD, T_TIME, -12000},   {SF_ADD, T_TIME, -12000},
    {SF_ADD, T_TIME, -12000},    {SF_ADD, T_VOLSUST, 0},      {SF_ADD, T_TIME, -12000},   {SF_ADD, T_TM_KEY, 0},
    {SF_ADD, T_TM_KEY, 0},       {SF_IF_UNSET, T_NOP, 0},     {SF_ADD, T_NOP, 0},         {SF_RANGE, T_NOP, 0x7F00},
    {SF_RANGE, T_NOP, 0x7F00},   {SF_ADD, T_NOP, 0},          {SF_REPLACE, T_NOP, -1},    {SF_REPLACE, T_NOP, -1},
    {SF_ADD, T_ATTEN, 0},        {SF_ADD, T_NOP, 0},          {SF_ADD, T_NOP, 0},         {SF_ADD, T_NOP, 0},
    {SF_ADD, T_NOP, 0},          {SF_IF_UNSET, T_NOP, 0},     {SF_REPLACE, T_NOP, 0},     {SF_REPLACE, T_NOP, 0},
    {SF_ADD, T_SCALE, 100},      {SF_REPLACE, T_NOP, 0},      {SF_REPLACE, T_NOP, -1},
};

namespace {

// A bag is the index of its zone's first generator, so zone k covers gens from bags[k] up to but
// not including bags[k + 1]. The flags tell a chunk that was empty from one that never came.
struct BagList {
    std::vector<uint16> bags;
    std::vector<GeneratorRecord> gens;
    bool have_bags = false, have_gens = false;
};
BagList prbags, inbags;

// Reads from the file with a position of our own: the stream may not tell.
struct Reader {
    InputFile *fd;
    const char *fname;
    // Counts from the first byte of the file, so it can be stored directly as the file position of
    // the sample data.
    uint64_t pos = 0;
    bool read(void *buf, size_t n) {
        if (n == 0) return true;
        long got = tf_read(buf, 1, static_cast<int>(n), fd);
        // A short read still moves the position by what did arrive, although the caller is told it
        // failed.
        if (got > 0) pos += static_cast<uint64_t>(got);
        return got == static_cast<long>(n);
    }
    bool skip_bytes(uint64_t n) {
        while (n > 0) {
            // Sizes reach 4 GiB, more than a 32-bit long holds, so a long skip goes in steps of at
            // most 1 GiB.
            long step = n > 0x40000000 ? 0x40000000 : static_cast<long>(n);
            skip(fd, step);
            pos += static_cast<uint64_t>(step);
            n -= static_cast<uint64_t>(step);
        }
        return true;
    }
};

// Saturates instead of wrapping: 0x80000000 becomes 0x7FFFFFFF, not a negative position.
int32 clamp_pos(uint64_t v) { return v > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32>(v); }

void copy_name(char *dst, const uint8 *src) {
    memcpy(dst, src, 20);
    // A name may fill all 20 bytes with no terminator, so the last byte is given up for one before
    // strlen runs.
    dst[19] = '\0';
    for (int i = static_cast<int>(strlen(dst)) - 1; i >= 0 && dst[i] == ' '; i--) dst[i] = '\0';
}

bool is_id(const uint8 *id, const char *s) { return memcmp(id, s, 4) == 0; }

// Reads count records of size bytes, handing each to fn; false on a short read.
template <typename F>
bool read_records(Reader &r, uint64_t size, size_t recsize, F fn) {
    // A trailing part of a record is skipped, not parsed: 100 bytes of 38-byte records give 2
    // records and 24 skipped bytes. recsize must not exceed the 64 bytes of buf; the largest used
    // here is 46.
    uint64_t count = size / recsize;
    uint8 buf[64];
    for (uint64_t i = 0; i < count; i++) {
        if (!r.read(buf, recsize)) return false;
        fn(buf);
    }
    return r.skip_bytes(size - count * recsize);
}

bool read_bags(Reader &r, uint64_t size, BagList &bl) {
    // A repeated chunk replaces the earlier list. Only the first two bytes of each 4-byte record
    // are kept, the generator index.
    bl.bags.clear();
    bl.have_bags = true;
    return read_records(r, size, 4, [&](const uint8 *b) { bl.bags.push_back(le16(b)); });
}

bool read_gens(Reader &r, uint64_t size, BagList &bl) {
    bl.gens.clear();
    bl.have_gens = true;
    return read_records(r, size, 4, [&](const uint8 *b) {
        // The operator is stored signed, so 0xFFFF reads back as -1; sbk_to_sf2 tests for negative
        // operators for that reason.
        bl.gens.push_back(GeneratorRecord{static_cast<int16>(le16(b)), static_cast<int16>(le16(b + 2))});
    });
}

void read_info_text(Reader &r, SoundFontInfo *sf, const uint8 *id, uint64_t size, bool &ok) {
    if (is_id(id, "ifil")) {
        uint8 b[4];
        // Too short to hold a version: the chunk is passed over and the version stays 0, which the
        // sample readers do not treat as version 1.
        if (size < 4) {
            ok = r.skip_bytes(size);
            return;
        }
        ok = r.read(b, 4) && r.skip_bytes(size - 4);
        if (!ok) return;
        // The version picks the layout of the sample chunks, so it takes effect only for those
        // that follow this one in the file.
        sf->version = le16(b);
        sf->minor_version = le16(b + 2);
        ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "  version %d, minor %d", sf->version, sf->minor_version);
    } else if (is_id(id, "INAM")) {
        // Only the first 255 bytes are kept: the name is shown, nothing more.
        uint64_t keep = size > 255 ? 255 : size;
        char buf[256] = {};
        ok = r.read(buf, keep) && r.skip_bytes(size - keep);
        if (!ok) return;
        sf->name = buf;
        sf->has_name = true;
        ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "  name %s", sf->name.c_str());
    } else if (ctl->verbosity > 2) {
        char buf[100] = {};
        // Text of up to 98 bytes is kept whole, and the zeroed buffer ends it. Longer text keeps
        // 96 bytes, and the dots with their terminator fill the last 4 of the 100.
        uint64_t keep = size > 98 ? 96 : size;
        ok = r.read(buf, keep) && r.skip_bytes(size - keep);
        if (!ok) return;
        if (size > 98) strcpy(buf + 96, "...");
        ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "  %s", buf);
    } else {
        ok = r.skip_bytes(size);
    }
}

bool read_sample_names(Reader &r, SoundFontInfo *sf, uint64_t size) {
    if (sf->version > 1) {
        ctl->cmsg(MSG_WARNING, LEVEL_NORMAL, "%s: *** version 2 has obsolete format??", r.fname);
        return r.skip_bytes(size);
    }
    size_t count = static_cast<size_t>(size / 20);
    // Names and headers describe the same samples by position, so when the headers came first the
    // name count has to match theirs.
    if (!sf->samples.empty() && sf->samples.size() != count) {
        ctl->cmsg(MSG_WARNING, LEVEL_NORMAL, "%s: *** different # of samples ?? (%d : %d)\n", r.fname,
                  static_cast<int>(sf->samples.size()), static_cast<int>(count));
        return r.skip_bytes(size);
    }
    // Decided once before reading, because the list stops being empty after the first record. An
    // existing list is filled in place and keeps its offsets.
    bool fresh = sf->samples.empty();
    size_t i = 0;
    return read_records(r, size, 20, [&](const uint8 *b) {
        if (fresh) sf->samples.push_back(SampleHeader{});
        copy_name(sf->samples[i++].name, b);
    });
}

bool read_sample_headers(Reader &r, SoundFontInfo *sf, uint64_t size) {
    if (sf->version == 1) {
        // The table may already be sized by the name list; extra headers are
        // dropped, missing ones stay empty.
        bool fresh = sf->samples.empty();
        size_t i = 0;
        return read_records(r, size, 16, [&](const uint8 *b) {
            if (fresh) sf->samples.push_back(SampleHeader{});
            if (i >= sf->samples.size()) return;
            SampleHeader &s = sf->samples[i++];
            s.start = static_cast<int32>(le32(b));
            s.end = static_cast<int32>(le32(b + 4));
            s.loop_start = static_cast<int32>(le32(b + 8));
            s.loop_end = static_cast<int32>(le32(b + 12));
        });
    }
    // From here on the records carry their own names, so the table is rebuilt whole and a second
    // chunk replaces the first.
    sf->samples.clear();
    return read_records(r, size, 46, [&](const uint8 *b) {
        SampleHeader s{};
        copy_name(s.name, b);
        s.start = static_cast<int32>(le32(b + 20));
        s.end = static_cast<int32>(le32(b + 24));
        s.loop_start = static_cast<int32>(le32(b + 28));
        s.loop_end = static_cast<int32>(le32(b + 32));
        s.sample_rate = static_cast<int32>(le32(b + 36));
        s.original_pitch = b[40];
        s.pitch_correction = static_cast<int8>(b[41]);
        s.sample_link = le16(b + 42);
        s.sample_type = le16(b + 44);
        sf->samples.push_back(s);
    });
}

bool read_sub_chunk(Reader &r, SoundFontInfo *sf, const uint8 *type, const uint8 *id, uint64_t size) {
    bool ok = true;
    if (is_id(type, "INFO")) {
        read_info_text(r, sf, id, size, ok);
        return ok;
    }
    if (is_id(type, "sdta")) {
        if (is_id(id, "snam")) return read_sample_names(r, sf, size);
        if (is_id(id, "smpl")) {
            // The sub-chunk header has just been read, so the position is that of the first sample
            // byte. Only place and size are noted; the data itself is skipped.
            sf->sample_data_pos = clamp_pos(r.pos);
            sf->sample_data_size = clamp_pos(size);
        }
        return r.skip_bytes(size);
    }
    // Headers are appended, so their order in the file is their index. The last record stays in
    // the list too: build_layers needs its bag index as the end of the record before it.
    if (is_id(id, "phdr"))
        return read_records(r, size, 38, [&](const uint8 *b) {
            PresetHeader p{};
            copy_name(p.name, b);
            p.preset = le16(b + 20);
            p.bank = le16(b + 22);
            p.bag_index = le16(b + 24);
            ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "  Preset %d (%s) index=%d bank=%d preset=%d",
                      static_cast<int>(sf->presets.size()), p.name, p.bag_index, p.bank, p.preset + progbase);
            sf->presets.push_back(std::move(p));
        });
    if (is_id(id, "inst"))
        return read_records(r, size, 22, [&](const uint8 *b) {
            InstrumentHeader h{};
            copy_name(h.name, b);
            h.bag_index = le16(b + 20);
            ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "  InstHdr %d (%s) bagNdx=%d", static_cast<int>(sf->instruments.size()),
                      h.name, h.bag_index);
            sf->instruments.push_back(std::move(h));
        });
    // Preset and instrument zones use the same record formats but index separate lists, so each
    // pair of bag and generator chunks must land in the same BagList.
    if (is_id(id, "pbag")) return read_bags(r, size, prbags);
    if (is_id(id, "ibag")) return read_bags(r, size, inbags);
    if (is_id(id, "pgen")) return read_gens(r, size, prbags);
    if (is_id(id, "igen")) return read_gens(r, size, inbags);
    if (is_id(id, "shdr")) return read_sample_headers(r, sf, size);
    return r.skip_bytes(size);
}

// One LIST body of size bytes (the type included); false ends the file.
bool read_list(Reader &r, SoundFontInfo *sf, uint64_t size) {
    uint8 type[4];
    if (size < 4 || !r.read(type, 4)) return false;
    uint64_t left = size - 4;
    ctl->cmsg(MSG_INFO, LEVEL_DETAIL, "%c%c%c%c:", type[0], type[1], type[2], type[3]);
    if (!is_id(type, "INFO") && !is_id(type, "sdta") && !is_id(type, "pdta")) {
        ctl->cmsg(MSG_WARNING, LEVEL_NORMAL, "%s: *** illegal id in level 1: %4.4s", r.fname,
                  reinterpret_cast<const char *>(type));
        // An unknown list is passed over and the file goes on; false is kept for short reads and
        // lists too small for a type.
        return r.skip_bytes(left);
    }
    if (is_id(type, "INFO")) {
        sf->info_pos = clamp_pos(r.pos);
        sf->info_size = clamp_pos(left);
    }
    // A sub-chunk header takes 8 bytes; a shorter tail cannot hold one and is skipped after the
    // loop.
    while (left >= 8) {
        uint8 hdr[8];
        if (!r.read(hdr, 8)) return false;
        left -= 8;
        uint64_t sub = le32(hdr + 4);
        if (sub > left) sub = left;  // bounded by the list
        ctl->cmsg(MSG_INFO, LEVEL_DETAIL, " %c%c%c%c:", hdr[0], hdr[1], hdr[2], hdr[3]);
        if (!read_sub_chunk(r, sf, type, hdr, sub)) return false;
        left -= sub;
        // A 5-byte sub-chunk takes 6 bytes in the list. Without the test on left, a missing pad
        // byte at the end would wrap the unsigned count to a huge value.
        if ((sub & 1) && left > 0) {  // RIFF pads odd chunks
            if (!r.skip_bytes(1)) return false;
            left--;
        }
    }
    return r.skip_bytes(left);
}

// The zones of one header: bags from its own index to the next header's.
// Real files are monotonic in both lists.  A header or zone that starts
// below where the last one ended would copy zones or generators again, so
// a crafted file could make every header repeat the whole list; such a
// header or zone is refused like one of negative count, which keeps the
// copying linear in the file's size.
template <typename H>
void build_layers(std::vector<H> &headers, const BagList &bl, const char *fname) {
    // The floors are where the last accepted header and zone ended. Both only rise, so no bag or
    // generator is copied twice within one call.
    int bag_floor = 0, gen_floor = 0;
    // The last header only closes the one before it and gets no zones: bag indices 0, 3, 7 give
    // zones 0 to 2 and 3 to 6. Writing the test as i + 1 keeps an empty list from wrapping size()
    // - 1.
    for (size_t i = 0; i + 1 < headers.size(); i++) {
        int from = headers[i].bag_index, to = headers[i + 1].bag_index;
        // Both kinds of bad start come out negative: from 2 with a floor of 5 gives -3, and from 6
        // to 4 gives -2.
        int n = from < bag_floor ? from - bag_floor : to - from;
        if (n < 0) {
            ctl->cmsg(MSG_WARNING, LEVEL_NORMAL, "%s: illegal layer numbers %d", fname, n);
            continue;
        }
        // The last zone reads bags[to] as its end, so that index must exist too: with 4 bags, to
        // may be 3 at most. A header without zones reads no bag and passes.
        if (n > 0 && static_cast<size_t>(to) >= bl.bags.size()) {
            ctl->cmsg(MSG_WARNING, LEVEL_NORMAL, "%s: *** bag index %d out of range (%d bags)", fname, to,
                      static_cast<int>(bl.bags.size()));
            continue;
        }
        bag_floor = to;
        for (int k = from; k < to; k++) {
            int g0 = bl.bags[k], g1 = bl.bags[k + 1];
            int count = g0 < gen_floor ? g0 - gen_floor : g1 - g0;
            if (count < 0) {
                ctl->cmsg(MSG_WARNING, LEVEL_NORMAL, "%s: illegal list numbers %d", fname, count);
                // Ends this header only; zones already copied stay, and the next header is still
                // tried.
                break;
            }
            // g1 is an exclusive end, so it may equal the list size.
            if (static_cast<size_t>(g1) > bl.gens.size()) {
                ctl->cmsg(MSG_WARNING, LEVEL_NORMAL, "%s: *** generator index %d out of range (%d generators)", fname,
                          g1, static_cast<int>(bl.gens.size()));
                break;
            }
            gen_floor = g1;
            GeneratorLayer layer;
            // A zone with no generators is still added as an empty layer, so later zones keep
            // their position.
            layer.list.assign(bl.gens.begin() + g0, bl.gens.begin() + g1);
            headers[i].layers.push_back(std::move(layer));
        }
    }
}

// Fresh lists reset the flags as well, so chunks of one file cannot be paired with those of
// another. The second call, at the end of a load, gives the memory back.
void clear_bags() {
    prbags = BagList{};
    inbags = BagList{};
}

}  // namespace

// Returns -1 only for a bad header or a failed seek, with sf left empty. A file that breaks off
// later still returns 0 with what was read up to there. The stream is not closed here.
int load_soundfont(SoundFontInfo *sf, InputFile *fd, const char *fname) {
    *sf = SoundFontInfo{};
    clear_bags();
    if (!fname) fname = "";
    Reader r{fd, fname};
    uint8 hdr[12];
    if (!r.read(hdr, 4) || !is_id(hdr, "RIFF")) {
        ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: *** not a RIFF file", fname);
        return -1;
    }
    if (!r.read(hdr + 4, 8) || !is_id(hdr + 8, "sfbk")) {
        ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: *** not a SoundFont file", fname);
        return -1;
    }
    // The RIFF size leaves out its own 8-byte header: a size of 1000 ends at 1008. The sum is made
    // in 64 bits so that a size near 4 GiB cannot wrap.
    uint64_t riff_end = 8 + static_cast<uint64_t>(le32(hdr + 4));
    // A plain file or memory block tells its size, which bounds the chunks
    // too (other kinds could only find it by reading everything).
    if (UrlStream *u = fd->url; u && u->url_seek && (u->type == URL_file_t || u->type == URL_mem_t)) {
        long end = -1;
        if (url_seek(u, 0, SEEK_END) != -1) end = url_tell(u);
        // Goes back to just behind the 12 header bytes, which is where r.pos already stands; the
        // two must agree for the bounds below.
        if (url_seek(u, 12, SEEK_SET) == -1) {
            ctl->cmsg(MSG_ERROR, LEVEL_NORMAL, "%s: *** can't seek in the file", fname);
            return -1;
        }
        // The bound is only ever lowered: a 500-byte file that claims to end at 1008 is read up to
        // 500.
        if (end >= 12 && static_cast<uint64_t>(end) < riff_end) riff_end = static_cast<uint64_t>(end);
    }
    while (r.pos + 8 <= riff_end) {
        uint8 ch[8];
        if (!r.read(ch, 8)) break;
        uint64_t size = le32(ch + 4);
        // The loop condition left room for the 8 bytes just read, so this subtraction cannot wrap.
        if (size > riff_end - r.pos) size = riff_end - r.pos;  // bounded by the RIFF chunk
        if (is_id(ch, "LIST")) {
            if (!read_list(r, sf, size)) break;
        } else {
            ctl->cmsg(MSG_WARNING, LEVEL_NORMAL, "%s: *** illegal id in level 0: %4.4s %4d", fname,
                      reinterpret_cast<const char *>(ch), static_cast<int>(size));
            r.skip_bytes(size);
        }
        if ((size & 1) && r.pos < riff_end) r.skip_bytes(1);
    }
    // Zones need both lists of both levels. When one is missing, the headers are kept without
    // layers and the load still succeeds.
    if (!prbags.have_bags || !prbags.have_gens || !inbags.have_bags || !inbags.have_gens) {
        ctl->cmsg(MSG_WARNING, LEVEL_NORMAL, "%s: *** illegal bags / gens", fname);
    } else {
        // Done after the whole file is read, because the headers, bags and generators may come in
        // any order.
        build_layers(sf->presets, prbags, fname);
        build_layers(sf->instruments, inbags, fname);
    }
    if (sf->version == 1) {
        // SBK headers carry no rate, pitch or type; ROM samples come first.
        bool rom = true;
        for (auto &s : sf->samples) {
            // The first sample starting at 0 ends the ROM run for good: starts of 500, 900, 0, 300
            // give types 0x8001, 0x8001, 1, 1.
            if (s.start == 0) rom = false;
            s.sample_rate = 44100;
            s.original_pitch = 60;
            s.pitch_correction = 0;
            s.sample_link = 0;
            s.sample_type = rom ? 0x8001 : 1;
        }
    }
    clear_bags();
    return 0;
}

void free_soundfont(SoundFontInfo *sf) { *sf = SoundFontInfo{}; }

void correct_samples(SoundFontInfo *sf) {
    if (sf->version != 1) return;
    for (auto &s : sf->samples) {
        // Worked out in 64 bits, so 0x7FFFFFFF + 1 does not overflow and is clamped, while
        // negative results become 0. The shift adds up on each call, so run this once per load.
        s.loop_start = clamp_pos(static_cast<uint64_t>(std::max<int64_t>(0, static_cast<int64_t>(s.loop_start) + 1)));
        s.loop_end = clamp_pos(static_cast<uint64_t>(std::max<int64_t>(0, static_cast<int64_t>(s.loop_end) + 2)));
    }
}

// Converting a NaN or an out-of-range double to int is undefined, so NaN gives 0 and the rest is
// held to the int limits.
static int to_int(double v) {
    if (!(v == v)) return 0;
    if (v > 2147483647.0) return 2147483647;
    if (v < -2147483648.0) return INT32_MIN;
    return static_cast<int>(v);
}

// The operator selects the formula through its type in layer_items; operators outside the table
// return the amount as it is.
int sbk_to_sf2(int oper, int amount) {
    if (oper < 0 || oper >= SF_GEN_COUNT) return amount;
    int v = amount;
    switch (layer_items[oper].type) {
    case T_NOP: return v;
    // 64 gives 59 * 64 + 4366 = 8142. The top value 127 jumps to 14400, where the line would give
    // 11859.
    case T_CUTOFF: return v == 127 ? 14400 : 59 * v + 4366;
    case T_FILTERQ: return v * 3 / 2;
    case T_TENPCT: return v * 1000 / 256;
    // Maps 0 to -500 and 127 to 500; integer division puts 64 at 3, not 0.
    case T_PANPOS: return v * 1000 / 127 - 500;
    // 127 gives 0 and 64 gives 595. Zero has no logarithm and takes the fixed value 1000.
    case T_ATTEN: return v == 0 ? 1000 : to_int(std::log10(v / 127.0) * -200.0 * 10.0);
    case T_SCALE: return v == 0 ? 100 : 50;
    // 1000 gives 0 and 500 gives -1200, one octave down. Values of 0 or less count as 1, which
    // gives -11958.
    case T_TIME: return to_int(1200 * std::log2((v <= 0 ? 1 : v) / 1000.0));
    case T_TM_KEY: return to_int(v * 5.55);
    case T_FREQ:
        // Zero has no logarithm, so it gets a fixed low value that depends on which of the LFO
        // rates is asked for.
        if (v == 0) return oper == SF_freqModLFO ? -725 : -15600;
        return to_int(1200 * std::log2(static_cast<double>(v)) - 7925);
    case T_PSHIFT: return (v * 1200 / 64 + 1) / 2;
    // Generator 10 gets half the range of the other one of this type: 64 gives 3600 there and 7200
    // for 11.
    case T_CSHIFT: return oper == 10 ? v * 3600 / 64 : v * 7200 / 64;
    case T_TREMOLO: return v * 120 / 64;
    // Runs opposite to the input: 0 gives 1000, 48 gives 500, and 96 or more gives 0.
    case T_MODSUST: return v > 95 ? 0 : 1000 * (96 - v) / 96;
    case T_VOLSUST: return v > 95 ? 0 : (2000 - 21 * v) / 2;
    default:
        fprintf(stderr, "illegal gen item type %d\n", layer_items[oper].type);
        return v;
    }
}
