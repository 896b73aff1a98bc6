// The words that bash completion offers for qzctl, read from the command line definition
// itself: for every command, its sub-commands, its options, which options take a value and what
// its argument is.
#pragma once

#include <ostream>

namespace CLI {
class App;
}

namespace qzctl::completion {

// Writes the shell function `_qzctl_describe PATH`, where PATH is the command words typed so far
// joined by one blank ("" for qzctl itself, "eth set"). It sets the caller's variables
// `subcommands`, `options` (every name, short and long), `long_options`, `value_options` (the
// names that take a value), `argument_words` (the words the command's argument accepts, when it
// names them) and `argument_files` (1 when the argument is a file), and fails for an unknown
// PATH.
// (CLI11 hands out validators only through non-const accessors; nothing is changed.)
void write_describe_function(CLI::App& root, std::ostream& out);

}  // namespace qzctl::completion
