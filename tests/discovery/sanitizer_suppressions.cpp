// The system bus library is not built for the thread sanitizer: its own atomics and lock order
// show up as races and inversions between its frames when two daemon connections start at once.
// Reports in our code stay on.
// NOLINTNEXTLINE(bugprone-reserved-identifier): the name the TSan runtime looks up
extern "C" const char* __tsan_default_suppressions() {
    return "race:libdbus-1.so.3\n"
           "deadlock:libdbus-1.so.3\n";
}
