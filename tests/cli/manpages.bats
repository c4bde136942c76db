#!/usr/bin/env bats
load helpers

MAN_DIR="$BATS_TEST_DIRNAME/../../man"

# The page rendered as plain text on lines long enough that no option or synopsis is broken, and
# indented by 40 columns, so that a tag and a description on the same line stand far apart.
render() {
    groff -man -Tascii -P-cbou -rLL=250n -rIN=40n "$1"
}

# Prints the body of the section named $2 of page $1.
section() {
    render "$1" | awk -v name="$2" '$0 == name { on = 1; next } /^[A-Z]/ { on = 0 } on'
}

# One line "letter argument long-name" for each option the page describes (- for none), taken
# from the tag lines of its OPTIONS section, such as "-o output_file, --output-file=output_file"
# (a short tag has its description on the same line, after two spaces or more).
page_options() {
    section "$1" OPTIONS | grep -E '^ {40}-' | sed -e 's/^ *//' -e 's/   *.*//' | awk '{
        n = split($0, part, ", ")
        split(part[1], word, " ")
        letter = substr(word[1], 2)
        arg = (word[2] == "") ? "-" : word[2]
        long = "-"
        if (n > 1) { long = part[2]; sub(/^--/, "", long); sub(/=.*/, "", long) }
        print letter, arg, long
    }' | sort -u
}

# The synopsis of a usage text on standard input: every line before the option summary.
usage_synopsis() {
    sed '/^  --/,$d'
}

# The same records as page_options, from a usage text on standard input: letters and argument
# names from the synopsis ("[-cfHrS]", "[-p child_pidfile]", "-dU"), long names from the option
# summary lines ("  --change-dir         -c ...").
usage_options() {
    local text
    text=$(cat)
    {
        printf '%s\n' "$text" | usage_synopsis | grep -oE '\[?-[A-Za-z]+( [A-Za-z_]+\])?' |
            tr -d '[]' | awk '{ if (NF == 2) print substr($1, 2), $2, "-";
                                else for (i = 2; i <= length($1); i++) print substr($1, i, 1), "-", "-" }'
        printf '%s\n' "$text" | grep -E '^  --' | awk '{ print substr($2, 2), "-", substr($1, 3) }'
    } | awk '{ if (!($1 in arg) || arg[$1] == "-") arg[$1] = $2
               if (!($1 in long) || long[$1] == "-") long[$1] = $3 }
             END { for (k in arg) print k, arg[k], long[k] }' | sort -u
}

# The words of a text, one per line, so that line breaks and indentation do not count.
words() {
    tr -s ' \t\n' '\n\n\n' | sed '/^$/d'
}

daemon_usage() {
    run "$DAEMON" -h
    [ "$status" -eq 0 ]
    [ -n "$output" ]
    printf '%s\n' "$output"
}

install_usage() {
    run "$INSTALL" -Z
    [ "$status" -eq 64 ]
    printf '%s\n' "$output" | sed -n '/^usage:/,$p'
}

@test "both manual pages lint clean with groff and mandoc and render with man" {
    for page in "$MAN_DIR/daemon.8" "$MAN_DIR/install.1"; do
        run groff -man -ww -z "$page"
        echo "groff on $page: $output"
        [ "$status" -eq 0 ]
        [ -z "$output" ]
        run mandoc -T lint -W warning "$page"
        echo "mandoc on $page: $output"
        [ "$status" -eq 0 ]
        [ -z "$output" ]
        MANWIDTH=80 run man -l "$page"
        [ "$status" -eq 0 ]
        [[ "$output" == *OPTIONS* ]]
    done
}

@test "daemon.8 describes exactly the options of daemon's usage text, each with its long form" {
    usage=$(daemon_usage)
    diff <(printf '%s\n' "$usage" | usage_options) <(page_options "$MAN_DIR/daemon.8")
    # Every option has a long form.
    ! page_options "$MAN_DIR/daemon.8" | awk '$3 == "-"' | grep .
}

@test "install.1 describes exactly the options of install's usage text" {
    usage=$(install_usage)
    [ -n "$usage" ]
    diff <(printf '%s\n' "$usage" | usage_options) <(page_options "$MAN_DIR/install.1")
}

@test "the synopsis of each page is its program's usage synopsis word for word" {
    usage=$(daemon_usage)
    diff <(printf '%s\n' "$usage" | usage_synopsis | sed 's/^usage://' | words) \
         <(section "$MAN_DIR/daemon.8" SYNOPSIS | words)
    usage=$(install_usage)
    diff <(printf '%s\n' "$usage" | usage_synopsis | sed 's/^usage://' | words) \
         <(section "$MAN_DIR/install.1" SYNOPSIS | words)
}
