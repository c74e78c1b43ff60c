// A shared object needs one source of its own; the layer's archive is the rest.
