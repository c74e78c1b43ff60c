// The texts of the media layer's result codes: those of media control, of
// the driver library and of media file I/O.
#include <cstdio>

#include "platform/media.h"
#include "platform/mmio.h"

namespace {
struct ErrorText {
    ULONG code;
    const char *text;
};
// The rows may stand in any order, since the lookup compares the code with each one. A code
// without a row gets the text "Unknown error.", so a new code needs a row here. Codes must be
// unique, as the later of two equal rows would win, and must fit in 16 bits, as the lookup masks
// off the rest.
constexpr ErrorText error_texts[] = {
    {MCIERR_SUCCESS, "The command completed successfully."},
    {MCIERR_INVALID_DEVICE_ID, "The device ID is not valid."},
    {MCIERR_UNRECOGNIZED_KEYWORD, "A keyword in the command string is not recognized."},
    {MCIERR_UNRECOGNIZED_COMMAND, "The command is not recognized."},
    {MCIERR_HARDWARE, "The sound device could not be opened."},
    {MCIERR_INVALID_DEVICE_NAME, "The device name or type is not known."},
    {MCIERR_OUT_OF_MEMORY, "There is not enough memory for the request."},
    {MCIERR_DEVICE_OPEN, "The device is already open."},
    {MCIERR_CANNOT_LOAD_DRIVER, "The device's driver library could not be loaded."},
    {MCIERR_MISSING_COMMAND_STRING, "The command string is empty."},
    {MCIERR_MISSING_STRING_ARGUMENT, "A value is missing in the command string."},
    {MCIERR_BAD_INTEGER, "A number in the command string is not valid."},
    {MCIERR_MISSING_DEVICE_NAME, "The command names no device."},
    {MCIERR_MISSING_PARAMETER, "A required parameter is missing."},
    {MCIERR_FILE_NOT_FOUND, "The file could not be opened."},
    {MCIERR_DEVICE_NOT_READY, "The device is not ready."},
    {MCIERR_INVALID_BUFFER, "The buffer is not valid."},
    {MCIERR_DUPLICATE_ALIAS, "The alias is already in use."},
    {MCIERR_INVALID_CALLBACK_HANDLE, "The notification window is not valid."},
    {MCIERR_INVALID_ITEM_FLAG, "The item is not supported by the device."},
    {MCIERR_UNSUPPORTED_FLAG, "A flag is not supported by the device."},
    {MCIERR_INVALID_CUEPOINT, "The cue point is not valid."},
    {MCIERR_CUEPOINT_NOT_FOUND, "There is no cue point at that position."},
    {MCIERR_CUEPOINT_LIMIT_REACHED, "The cue point table is full."},
    {MCIERR_TRANSLATED_DATA, "The file handle translates its data; the device needs the file's own bytes."},
    {MCIERR_QUEUE_FULL, "The device has 20 commands waiting; the command was refused."},
    {MCIERR_INVALID_TIME_FORMAT, "The time format is not supported by the device."},
    {MCIERR_AUDIO_WRITE_FAILED, "The sound device could not take the audio: a write failed."},
    {MMIOERR_INVALID_HANDLE, "The media file handle is not valid."},
    {MMIOERR_INVALID_PARAMETER, "A media file parameter is not valid."},
    {MMIOERR_OPEN_FAILED, "The media file could not be opened."},
    {MMIOERR_READ_FAILED, "The media file could not be read."},
    {MMIOERR_INVALID_PROCEDURE, "The media file I/O procedure is not known."},
    {MMIOERR_ACCESS_DENIED, "Media files open for reading only."},
    {MMIOERR_NO_HEADER, "The media file has no MIDI header."},
    {MMIOERR_INVALID_BUFFER_LENGTH, "The media header buffer is too short."},
};
}  // namespace

// Finds the text for a result code and copies it into the caller's buffer. An unknown code is not
// reported as a failure: the default text is copied and the result is still MCIERR_SUCCESS. A null
// buffer or a length of 0 skips the copy.
ULONG mciGetErrorString(ULONG error, char *buffer, uint16_t length) {
    const char *text = "Unknown error.";
    // The high word of a result can carry a reply type, so it is masked off: 0x00030000 is looked
    // up as 0.
    for (const ErrorText &e : error_texts)
        if (e.code == (error & 0xFFFF)) text = e.text;
    // The text is cut to fit with its ending zero: a length of 8 turns "Unknown error." into
    // "Unknown".
    if (buffer && length > 0) snprintf(buffer, length, "%s", text);
    return MCIERR_SUCCESS;
}
