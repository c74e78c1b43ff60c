// A voice-side source that calls up into the dispatch without its header:
// linked alone against the voice side and below, it must not link.
struct MidiEvent;

int play_event_dispatch(MidiEvent *ev);

int voice_side_dispatches(MidiEvent *e) { return play_event_dispatch(e); }
