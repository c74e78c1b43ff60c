// Command strings: each is parsed into one media-control message for a
// device named by its alias (or by what it was opened with), sent with
// mciSendCommand, and a query's typed answer turned into text.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/media.h"
#include "platform/mci_driver.h"

namespace {
// The quoted mark is kept because keyword never matches a quoted token, which lets a name that
// equals a keyword be given in quotes.
struct Token {
    std::string text;
    bool quoted;
};

struct Item {
    const char *name;
    ULONG item;
};
// Names are compared whole with a lower-case phrase whose words are joined by single spaces, so
// entries must be written that way. Whole matching also keeps "position" apart from "position in
// track".
constexpr Item status_items[] = {
    {"length", 2},          {"mode", 3},          {"number of tracks", 4}, {"position", 5},
    {"position in track", 6}, {"media present", 7}, {"volume", 8},           {"ready", 9},
    {"time format", 10},    {"speed format", 11}, {"current track", 12},   {"monitor", 13},
    {"clipboard", 14},
};
constexpr Item capability_items[] = {
    {"can eject", 1},       {"can lock eject", 2}, {"can play", 3},          {"can record", 4},
    {"can record insert", 5}, {"can save", 6},     {"can set volume", 7},    {"can stream", 8},
    {"has audio", 9},       {"device type", 10},   {"uses files", 11},       {"has video", 12},
    {"preroll time", 13},   {"preroll type", 14},  {"can process internal", 15}, {"compound device", 16},
};

// Names of open devices, lower case; id 0 while the open is under way.
std::mutex names_lock;
std::map<std::string, uint16_t> names;

std::string lower(std::string s) {
    // tolower is undefined for negative values other than EOF, so bytes above 127 are made
    // unsigned first.
    for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return s;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Splits a command at white space and keeps quoted text as one token: load song "my file.mid"
// gives three tokens, the last one quoted and without its quotes.
ULONG tokenize(const char *s, std::vector<Token> &out) {
    while (*s) {
        if (is_space(*s)) {
            s++;
            continue;
        }
        if (*s == '"') {
            const char *end = strchr(s + 1, '"');
            if (!end) return MCIERR_MISSING_STRING_ARGUMENT;
            // Two quotes side by side give an empty quoted token, so an empty value still counts
            // as a word.
            out.push_back({std::string(s + 1, end), true});
            s = end + 1;
            continue;
        }
        // Only a quote at the start of a word opens quoted text; inside a word it is an ordinary
        // character.
        const char *start = s;
        while (*s && !is_space(*s)) s++;
        out.push_back({std::string(start, s), false});
    }
    return MCIERR_SUCCESS;
}

// The words after the device, with wait and notify taken out as flags.
struct Args {
    std::vector<Token> t;
    // Index of the next unread word. A keyword or number that does not match leaves it in place,
    // so callers can try one alternative after another.
    size_t at = 0;
    bool done() const { return at >= t.size(); }
    bool keyword(const char *k) {
        if (done() || t[at].quoted || lower(t[at].text) != k) return false;
        at++;
        return true;
    }
    ULONG number(ULONG *v) {
        if (done()) return MCIERR_MISSING_STRING_ARGUMENT;
        const std::string &s = t[at].text;
        char *end = nullptr;
        errno = 0;
        // strtoull would accept a sign, so signed text is kept from it; end then stays null and
        // the test below refuses the word. That test also refuses "12x", where end stops at the x,
        // and 4294967296, which is one more than 32 bits can hold.
        unsigned long long n = s.empty() || s[0] == '-' || s[0] == '+' ? 0 : strtoull(s.c_str(), &end, 10);
        if (s.empty() || !end || *end || errno || n > UINT32_MAX || !isdigit(static_cast<unsigned char>(s[0])))
            return MCIERR_BAD_INTEGER;
        at++;
        *v = static_cast<ULONG>(n);
        return MCIERR_SUCCESS;
    }
    // The rest as one lower-case phrase.
    std::string rest() {
        // The words "Number", "of" and "tracks" become "number of tracks", however they were
        // spaced in the command.
        std::string p;
        for (; at < t.size(); at++) p += (p.empty() ? "" : " ") + lower(t[at].text);
        return p;
    }
};

template <size_t N>
bool find_item(const Item (&table)[N], const std::string &name, ULONG *item) {
    // The item is left unset when no name matches, so callers must check the result before using
    // it.
    for (const Item &i : table)
        if (name == i.name) {
            *item = i.item;
            return true;
        }
    return false;
}

std::string reply_text(ULONG type, ULONG value) {
    switch (type) {
    case MCI_TRUE_FALSE_RETURN: return value ? "TRUE" : "FALSE";
    case MCI_DEVICENAME_RETURN:
        if (value == MCI_DEVTYPE_SEQUENCER) return "sequencer";
        if (value == MCI_DEVTYPE_WAVEFORM_AUDIO) return "waveaudio";
        if (value == MCI_DEVTYPE_AUDIO_AMPMIX) return "ampmix";
        break;
    case MCI_TIME_FORMAT_RETURN:
        if (value == MCI_FORMAT_MILLISECONDS) return "milliseconds";
        if (value == MCI_FORMAT_MMTIME) return "mmtime";
        break;
    case MCI_MODE_RETURN:
        if (value == 1) return "not ready";
        if (value == 2) return "paused";
        if (value == 3) return "playing";
        if (value == 4) return "stopped";
        break;
    default: break;
    }
    // A value without a name, such as a mode of 5, is given as a decimal number, as are replies of
    // the other types.
    return std::to_string(value);
}

void put_reply(char *reply, uint16_t length, const std::string &text) {
    if (reply && length > 0) snprintf(reply, length, "%s", text.c_str());
}

// Opens a device and files its id under a name for later commands. The name is reserved first, the
// open is sent without holding the lock, and the reservation is then filled in or withdrawn.
ULONG open_device(Args &a, const Token &first, ULONG hwnd, uint16_t user) {
    // An unquoted sequencer opens the device with no file; anything else, even "sequencer" in
    // quotes, is taken as the file to play.
    const bool element = first.quoted || lower(first.text) != "sequencer";
    std::string alias;
    ULONG flags = MCI_OPEN_TYPE_ID | (element ? MCI_OPEN_ELEMENT : 0);
    while (!a.done()) {
        if (a.keyword("wait"))
            flags |= MCI_WAIT;
        else if (a.keyword("notify"))
            flags |= MCI_NOTIFY;
        else if (a.keyword("type")) {
            if (a.done()) return MCIERR_MISSING_STRING_ARGUMENT;
            if (lower(a.t[a.at++].text) != "sequencer") return MCIERR_INVALID_DEVICE_NAME;
        } else if (a.keyword("alias")) {
            if (a.done()) return MCIERR_MISSING_STRING_ARGUMENT;
            // The next word is taken whatever it is, so "alias wait" names the device wait instead
            // of setting the flag.
            alias = a.t[a.at++].text;
        } else
            return MCIERR_UNRECOGNIZED_KEYWORD;
    }
    // Without an alias the file name serves, in lower case: a device opened as Song.MID is found
    // again as song.mid in any case.
    const std::string name = lower(alias.empty() ? first.text : alias);
    if (name.empty()) return MCIERR_MISSING_DEVICE_NAME;
    {
        std::lock_guard<std::mutex> g(names_lock);
        // Reserving the name with id 0 makes a second open of the same name fail even while this
        // one is still under way.
        if (!names.emplace(name, 0).second) return MCIERR_DUPLICATE_ALIAS;
    }
    MCI_OPEN_PARMS p{};
    p.hwndCallback = hwnd;
    p.pszDeviceType = MCI_DEVTYPE_SEQUENCER;
    // The file name keeps its own case, since paths are case-sensitive on Linux. The pointer is
    // into the caller's token, which outlives this call.
    p.pszElementName = element ? first.text.c_str() : nullptr;
    const ULONG rc = mciSendCommand(0, MCI_OPEN, flags, &p, user);
    std::lock_guard<std::mutex> g(names_lock);
    // A failed open gives up the name, so that it can be used again.
    if (rc & 0xFFFF)
        names.erase(name);
    else
        names[name] = p.usDeviceID;
    return rc;
}

// One command for an open device; *reply_type and *value carry a query's
// answer.
ULONG device_command(const std::string &verb, uint16_t id, Args &a, ULONG flags, ULONG hwnd, uint16_t user,
                     ULONG *reply_type, ULONG *value) {
    *reply_type = 0;
    // The branches below send through this helper, so words they did not understand stop the
    // command before it reaches the device: "pause song now" is refused.
    auto send = [&](uint16_t msg, ULONG f, void *block) {
        if (!a.done()) return MCIERR_UNRECOGNIZED_KEYWORD;
        return mciSendCommand(id, msg, flags | f, block, user);
    };
    ULONG rc;
    if (verb == "close" || verb == "pause" || verb == "resume" || verb == "stop") {
        MCI_GENERIC_PARMS p{hwnd};
        const uint16_t msg = verb == "close" ? MCI_CLOSE : verb == "pause" ? MCI_PAUSE
                             : verb == "resume" ? MCI_RESUME : MCI_STOP;
        return send(msg, 0, &p);
    }
    if (verb == "play") {
        MCI_PLAY_PARMS p{hwnd, 0, 0};
        ULONG f = 0;
        while (!a.done()) {
            if (a.keyword("from")) {
                // The assignment is meant: number gives 0 on success, and any other result ends
                // the command.
                if ((rc = a.number(&p.ulFrom))) return rc;
                f |= MCI_FROM;
            } else if (a.keyword("to")) {
                if ((rc = a.number(&p.ulTo))) return rc;
                f |= MCI_TO;
            } else
                return MCIERR_UNRECOGNIZED_KEYWORD;
        }
        // The sequencer driver plays from its position to the end only.
        if (f && mci_is_sequencer(id)) return MCIERR_UNSUPPORTED_FLAG;
        return send(MCI_PLAY, f, &p);
    }
    if (verb == "seek") {
        MCI_SEEK_PARMS p{hwnd, 0};
        if (!a.keyword("to")) return MCIERR_MISSING_PARAMETER;
        // The two words are tried before the number because number would refuse them as bad
        // integers.
        if (a.keyword("start")) return send(MCI_SEEK, MCI_SEEK_TO_START, &p);
        if (a.keyword("end")) return send(MCI_SEEK, MCI_SEEK_TO_END, &p);
        if ((rc = a.number(&p.ulTo))) return rc;
        return send(MCI_SEEK, MCI_TO, &p);
    }
    if (verb == "status" || verb == "capability") {
        const bool status = verb == "status";
        // This uses up all the remaining words, so the check for leftovers in send passes.
        const std::string phrase = a.rest();
        ULONG item;
        if (phrase.empty()) return MCIERR_MISSING_PARAMETER;
        if (!(status ? find_item(status_items, phrase, &item) : find_item(capability_items, phrase, &item)))
            return MCIERR_UNRECOGNIZED_KEYWORD;
        if (status) {
            MCI_STATUS_PARMS p{hwnd, 0, item, 0};
            rc = send(MCI_STATUS, MCI_STATUS_ITEM, &p);
            *value = p.ulReturn;
        } else {
            MCI_GETDEVCAPS_PARMS p{hwnd, 0, item, 0, 0};
            rc = send(MCI_GETDEVCAPS, MCI_GETDEVCAPS_ITEM, &p);
            *value = p.ulReturn;
        }
        // A successful query carries the type of its answer in the high word: 0x00050000 means
        // type 5. Type 0 leaves the caller with no reply to write.
        if ((rc & 0xFFFF) == 0) *reply_type = rc >> 16;
        return rc;
    }
    if (verb == "set") {
        MCI_SET_PARMS p{};
        p.hwndCallback = hwnd;
        if (a.keyword("audio")) {
            // Whether words are left tells the two mistakes apart: "set song audio" lacks a
            // parameter, while "set song audio bass" has a wrong keyword.
            if (!a.keyword("volume")) return a.done() ? MCIERR_MISSING_PARAMETER : MCIERR_UNRECOGNIZED_KEYWORD;
            if ((rc = a.number(&p.ulLevel))) return rc;
            return send(MCI_SET, MCI_SET_AUDIO, &p);  // every channel (ulAudio 0)
        }
        if (!a.keyword("time") || !a.keyword("format")) return a.done() ? MCIERR_MISSING_PARAMETER : MCIERR_UNRECOGNIZED_KEYWORD;
        if (a.keyword("milliseconds"))
            p.ulTimeFormat = MCI_FORMAT_MILLISECONDS;
        else if (a.keyword("mmtime"))
            p.ulTimeFormat = MCI_FORMAT_MMTIME;
        else
            return a.done() ? MCIERR_MISSING_STRING_ARGUMENT : MCIERR_UNRECOGNIZED_KEYWORD;
        return send(MCI_SET, MCI_SET_TIME_FORMAT, &p);
    }
    if (verb == "load") {
        if (a.done()) return MCIERR_MISSING_STRING_ARGUMENT;
        // The parameter block points into this string, so it has to live until send returns.
        const std::string element = a.t[a.at++].text;
        MCI_LOAD_PARMS p{hwnd, element.c_str()};
        return send(MCI_LOAD, MCI_OPEN_ELEMENT, &p);
    }
    if (verb == "setcuepoint" || verb == "setpositionadvise") {
        const bool cue = verb == "setcuepoint";
        bool on;
        if (a.keyword("on"))
            on = true;
        else if (a.keyword("off"))
            on = false;
        else
            return a.done() ? MCIERR_MISSING_PARAMETER : MCIERR_UNRECOGNIZED_KEYWORD;
        ULONG units = 0;
        // Turning advice off needs no interval; a cue point is always named.
        if (a.keyword(cue ? "at" : "every")) {
            if ((rc = a.number(&units))) return rc;
        } else if (cue || on)
            return a.done() ? MCIERR_MISSING_PARAMETER : MCIERR_UNRECOGNIZED_KEYWORD;
        if (cue) {
            MCI_CUEPOINT_PARMS p{hwnd, units, user, 0};
            return send(MCI_SET_CUEPOINT, on ? MCI_SET_CUEPOINT_ON : MCI_SET_CUEPOINT_OFF, &p);
        }
        MCI_POSITION_PARMS p{hwnd, units, user, 0};
        return send(MCI_SET_POSITION_ADVISE, on ? MCI_SET_POSITION_ADVISE_ON : MCI_SET_POSITION_ADVISE_OFF, &p);
    }
    return MCIERR_UNRECOGNIZED_COMMAND;
}

// mciSendString refuses verbs that are not listed here, so a new command needs both an entry and a
// branch in device_command.
const char *const device_verbs[] = {"close", "play", "pause", "resume", "stop", "seek", "status",
                                    "set", "capability", "load", "setcuepoint", "setpositionadvise"};
}  // namespace

// Runs one command: splits it, checks the verb, finds the device id by name, takes out the flags
// and hands the other words to device_command. The result is the bare error code, without the
// reply type.
ULONG mciSendString(const char *command, char *reply, uint16_t length, ULONG hwnd, uint16_t user) {
    std::vector<Token> tokens;
    if (!command) return MCIERR_MISSING_COMMAND_STRING;
    ULONG rc = tokenize(command, tokens);
    if (rc) return rc;
    if (tokens.empty()) return MCIERR_MISSING_COMMAND_STRING;
    const std::string verb = lower(tokens[0].text);
    bool known = verb == "open";
    for (const char *v : device_verbs) known = known || verb == v;
    // The verb is judged before the device is looked for, so an unknown verb is reported as such
    // even when it stands alone.
    if (!known || tokens[0].quoted) return MCIERR_UNRECOGNIZED_COMMAND;
    if (tokens.size() < 2) return MCIERR_MISSING_DEVICE_NAME;

    Args a;
    a.t.assign(tokens.begin() + 2, tokens.end());
    // Open branches off before wait and notify are taken out, since either word may be the value
    // of its alias.
    if (verb == "open") return open_device(a, tokens[1], hwnd, user) & 0xFFFF;

    const std::string name = lower(tokens[1].text);
    uint16_t id;
    {
        std::lock_guard<std::mutex> g(names_lock);
        auto it = names.find(name);
        // An id of 0 marks an open that has not finished, and commands are refused until it has.
        if (it == names.end() || it->second == 0) return MCIERR_INVALID_DEVICE_NAME;
        id = it->second;
    }
    ULONG flags = 0;
    std::vector<Token> kept;
    for (const Token &t : a.t) {
        // A quoted token becomes an empty word here, so a file called "wait" is kept as an
        // argument.
        const std::string w = t.quoted ? "" : lower(t.text);
        if (w == "wait")
            flags |= MCI_WAIT;
        else if (w == "notify")
            flags |= MCI_NOTIFY;
        else
            kept.push_back(t);
    }
    // With the flags gone, "status song length wait" leaves just "length" to be looked up.
    a.t = kept;
    ULONG reply_type, value = 0;
    rc = device_command(verb, id, a, flags, hwnd, user, &reply_type, &value);
    // The caller's buffer is left untouched when the command fails or has no answer.
    if ((rc & 0xFFFF) == 0 && reply_type) put_reply(reply, length, reply_text(reply_type, value));
    // The name goes only after a successful close, so a device that refused to close can still be
    // addressed.
    if (verb == "close" && (rc & 0xFFFF) == 0) {
        std::lock_guard<std::mutex> g(names_lock);
        names.erase(name);
    }
    return rc & 0xFFFF;
}
