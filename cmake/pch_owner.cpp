// The unit that compiles a kind of precompiled header (cmake/BuildSpeed.cmake); its
// object is never linked.
