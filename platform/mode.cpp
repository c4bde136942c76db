#include "platform/mode.h"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>

namespace {

constexpr mode_t ALL_BITS = 07777;
constexpr mode_t EXEC_BITS = S_IXUSR | S_IXGRP | S_IXOTH;

// Octal: digits only, and no bits beyond the permission, set-id and sticky bits.
bool parse_octal(const char *text, mode_t *value)
{
    mode_t v = 0;
    for (const char *p = text; *p != 0; ++p) {
        if (*p < '0' || *p > '7')
            return false;
        v = static_cast<mode_t>(v * 8 + static_cast<mode_t>(*p - '0'));
        if (v > ALL_BITS)
            return false;
    }
    *value = v;
    return true;
}

mode_t who_bits(char c)
{
    switch (c) {
    case 'u':
        return S_ISUID | S_IRWXU;
    case 'g':
        return S_ISGID | S_IRWXG;
    case 'o':
        return S_ISVTX | S_IRWXO;
    case 'a':
        return ALL_BITS;
    default:
        return 0;
    }
}

mode_t perm_bits(char c)
{
    switch (c) {
    case 'r':
        return S_IRUSR | S_IRGRP | S_IROTH;
    case 'w':
        return S_IWUSR | S_IWGRP | S_IWOTH;
    case 'x':
        return EXEC_BITS;
    case 's':
        return S_ISUID | S_ISGID;
    case 't':
        return S_ISVTX;
    default:
        return 0;
    }
}

bool is_op(char c)
{
    return c == '+' || c == '-' || c == '=';
}

// An upper bound of the actions in text: every action starts with an operator.
size_t count_ops(const char *text)
{
    size_t n = 0;
    for (const char *p = text; *p != 0; ++p)
        n += is_op(*p);
    return n;
}

// Parses one action (operator and its permission letters or copy letter) at *p into *action;
// advances *p past it. False when *p does not start an action.
bool parse_action(const char **p, mode_t affected, mode_t allowed, mode_change *action)
{
    if (!is_op(**p))
        return false;
    *action = mode_change{**p, 0, false, affected, allowed, 0};
    ++*p;
    if (**p == 'u' || **p == 'g' || **p == 'o') {
        action->copy_from = **p;
        ++*p;
        return true;
    }
    for (; **p != 0 && **p != ',' && !is_op(**p); ++*p) {
        if (**p == 'X')
            action->exec_if_x = true;
        else if (mode_t bits = perm_bits(**p))
            action->bits |= bits;
        else
            return false;
    }
    return true;
}

// Parses the clauses of a symbolic mode into actions; false when the text is not one.
bool parse_symbolic(const char *text, mode_t umask_bits, mode_change *actions)
{
    const char *p = text;
    size_t n = 0;
    for (;;) {
        mode_t affected = 0;
        for (; who_bits(*p) != 0; ++p)
            affected |= who_bits(*p);
        // Without who letters a clause acts on every class but leaves the umask's bits alone.
        mode_t allowed = affected != 0 ? affected : ALL_BITS & ~umask_bits;
        if (affected == 0)
            affected = ALL_BITS;
        if (!is_op(*p))
            return false;
        while (is_op(*p))
            if (!parse_action(&p, affected, allowed, &actions[n++]))
                return false;
        if (*p == 0)
            break;
        if (*p != ',' || p[1] == 0)
            return false;
        ++p;
    }
    actions[n].op = 0;
    return true;
}

mode_t class_copy(mode_t mode, char from)
{
    mode_t triple = 0;
    switch (from) {
    case 'u':
        triple = (mode >> 6) & 7;
        break;
    case 'g':
        triple = (mode >> 3) & 7;
        break;
    default:
        triple = mode & 7;
        break;
    }
    return static_cast<mode_t>(triple << 6 | triple << 3 | triple);
}

} // namespace

bool octal_mode(const char *text, mode_t *value)
{
    return *text != 0 && parse_octal(text, value);
}

mode_change *parse_mode(const char *text, mode_t umask_bits)
{
    size_t slots = count_ops(text) + 2;
    auto *actions = static_cast<mode_change *>(std::malloc(slots * sizeof(mode_change)));
    if (actions == nullptr)
        return nullptr;
    mode_t value = 0;
    if (octal_mode(text, &value)) {
        actions[0] = mode_change{'=', 0, false, ALL_BITS, ALL_BITS, value};
        actions[1].op = 0;
        return actions;
    }
    if (parse_symbolic(text, umask_bits, actions))
        return actions;
    std::free(actions);
    errno = EINVAL;
    return nullptr;
}

mode_change *setmode(const char *text)
{
    // Reading the mask means setting it; the process is single-threaded, so putting it back at
    // once leaves no window in which a file could be created with the wrong mask.
    mode_t mask = umask(0);
    umask(mask);
    return parse_mode(text, mask);
}

mode_t getmode(const mode_change *set, mode_t base)
{
    mode_t mode = base;
    for (const mode_change *a = set; a->op != 0; ++a) {
        mode_t value = a->bits;
        if (a->copy_from != 0)
            value = class_copy(mode, a->copy_from);
        if (a->exec_if_x && (S_ISDIR(base) || (mode & EXEC_BITS) != 0))
            value |= EXEC_BITS;
        value &= a->allowed;
        switch (a->op) {
        case '+':
            mode |= value;
            break;
        case '-':
            mode &= ~value;
            break;
        default:
            mode = (mode & ~a->affected) | value;
            break;
        }
    }
    return mode;
}
