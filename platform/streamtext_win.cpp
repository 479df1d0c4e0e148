// The text rules of Windows text streams: a CR LF reads as one newline, a
// newline is written as CR LF, and a Ctrl-Z ends text input, in every text
// stream alike, work files included.
#include <cstring>

#include "platform/streamraw.h"

static constexpr unsigned char CTRLZ = 0x1A;

void textstart(zstream *s) {
    s->ends = s->binary ? lineends::lf : lineends::crlf;
}

// A Ctrl-Z ends the text input where it stands: nothing after it is read.
void textarrived(zstream *s, size_t from, bool) {
    if (!s->writing && !s->binary) {
        const void *mark = std::memchr(s->buf + from, CTRLZ, s->end - from);
        if (mark) {
            s->end = size_t(static_cast<const unsigned char *>(mark) - s->buf);
            s->atend = true;
        }
    }
    s->lim = s->end;
}
