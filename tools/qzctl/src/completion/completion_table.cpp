/*
 * Builds the bash function _qzctl_describe from a CLI11 command tree. write_case walks the tree
 * depth first, gathers each command's words into a Words record and prints one case arm for that
 * command, keyed by the blank-joined path of command names. add_options takes the command's own
 * options plus those of its nameless subcommands, and add_option sorts each option into the lists.
 * It decides by whether the option is positional, short or long, and whether it takes a value.
 * Each list is printed as one single-quoted shell word, the root's arm matches the empty path, and
 * a final catch-all arm makes the function fail for any other path.
 */
#include "completion/completion_table.h"

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace qzctl::completion {
namespace {

// Word lists for one command's case arm: argument_words and argument_files describe its positional
// argument, the other lists its named options and named children.
struct Words {
    std::vector<std::string> subcommands;
    std::vector<std::string> options;
    std::vector<std::string> long_options;
    std::vector<std::string> value_options;
    std::vector<std::string> argument_words;
    bool argument_files = false;
};

// The words of a set that a validator accepts, from its description "{sleep,wake}"; none for
// any other validator.
std::vector<std::string> set_members(const std::string& description) {
    std::vector<std::string> members;
    // Anything that is not wrapped in braces, or is shorter than two characters, is not a set and
    // yields no words.
    if (description.size() < 2 || description.front() != '{' || description.back() != '}')
        return members;
    std::string member;
    // Splits the text between the braces at each comma, so "{sleep,wake}" becomes "sleep" and then
    // "wake".
    for (const char c : description.substr(1, description.size() - 2)) {
        if (c == ',') {
            members.push_back(member);
            member.clear();
        } else {
            member += c;
        }
    }
    // The word after the last comma has no comma behind it, so it is pushed here.
    members.push_back(member);
    return members;
}

void add_option(CLI::Option& option, Words& words) {
    if (option.get_group().empty())
        return;  // hidden from the help, and so from completion
    if (option.get_positional()) {
        // Walks the validators by index until CLI11 throws OptionNotFound, so a positional with
        // several set validators offers the words of all of them.
        for (int i = 0;; ++i) {
            const CLI::Validator* validator = nullptr;
            try {
                validator = option.get_validator(i);
            } catch (const CLI::OptionNotFound&) {
                break;  // past the last one
            }
            for (std::string& member : set_members(validator->get_description()))
                words.argument_words.push_back(std::move(member));
        }
        // A firmware image or any other file: bash offers file names.
        if (option.get_name(true) == "FILE")
            words.argument_files = true;
        return;
    }
    // A flag expects at most zero items, so only an option that can take one or more items counts
    // as taking a value.
    const bool takes_value = option.get_items_expected_max() > 0;
    // Short names get one dash and long names two, and only long names also go into long_options.
    // An option "-j,--jobs" that takes a value adds -j and --jobs to options and value_options,
    // and --jobs to long_options.
    for (const std::string& name : option.get_snames()) {
        words.options.push_back("-" + name);
        if (takes_value)
            words.value_options.push_back("-" + name);
    }
    for (const std::string& name : option.get_lnames()) {
        words.options.push_back("--" + name);
        words.long_options.push_back("--" + name);
        if (takes_value)
            words.value_options.push_back("--" + name);
    }
}

// The options of `command`, with those of its nameless option groups, which belong to it.
void add_options(CLI::App& command, Words& words) {
    for (CLI::Option* option : command.get_options())
        add_option(*option, words);
    // CLI11 keeps option groups as subcommands with an empty name. Recursing into them folds their
    // options into this command, while named subcommands get their own arm from write_case.
    for (CLI::App* group : command.get_subcommands([](CLI::App*) { return true; })) {
        if (group->get_name().empty())
            add_options(*group, words);
    }
}

// Single-quoted for the shell.
std::string quoted(const std::vector<std::string>& words) {
    // Joins the words with single blanks inside one pair of single quotes. A size above 1 means a
    // word is already there and needs a blank before the next one. An embedded quote becomes '\''
    // (close, escaped quote, reopen), so {"it's"} prints as 'it'\''s'.
    std::string text = "'";
    for (const std::string& word : words) {
        if (text.size() > 1)
            text += ' ';
        for (const char c : word)
            text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return text + "'";
}

void write_case(CLI::App& command, const std::string& path, std::ostream& out) {
    Words words;
    add_options(command, words);
    // Nameless children were already read as option groups; only named ones become subcommand
    // words and recursion targets.
    std::vector<CLI::App*> children;
    for (CLI::App* child : command.get_subcommands([](CLI::App*) { return true; })) {
        if (child->get_name().empty())
            continue;
        words.subcommands.push_back(child->get_name());
        children.push_back(child);
    }
    // The path itself is quoted as the case pattern, so the root's empty path prints as '' and
    // "eth set" matches as one argument.
    out << "    " << quoted({path}) << ")\n"
        << "        subcommands=" << quoted(words.subcommands) << "\n"
        << "        options=" << quoted(words.options) << "\n"
        << "        long_options=" << quoted(words.long_options) << "\n"
        << "        value_options=" << quoted(words.value_options) << "\n"
        << "        argument_words=" << quoted(words.argument_words) << "\n"
        << "        argument_files=" << (words.argument_files ? 1 : 0) << "\n"
        << "        ;;\n";
    // Each child's arm follows its parent's. Under the root a child's path is just its name, and
    // deeper down it is the parent's path, a blank and its name.
    for (CLI::App* child : children)
        write_case(*child, path.empty() ? child->get_name() : path + " " + child->get_name(), out);
}

}  // namespace

void write_describe_function(CLI::App& root, std::ostream& out) {
    out << "_qzctl_describe() {\n    case $1 in\n";
    write_case(root, "", out);
    // This catch-all arm comes after every command's arm and makes the function return 1 for a
    // path that matched none of them.
    out << "    *)\n        return 1\n        ;;\n    esac\n}\n";
}

}  // namespace qzctl::completion
