// Compiles nothing: the target only owns a precompiled header that others reuse.
