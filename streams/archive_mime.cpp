// Stand-in until the mail reader is built: a mail file yields no members.
#include "streams/archive.h"

ArchiveMember *next_mime_entry(void) { return nullptr; }
