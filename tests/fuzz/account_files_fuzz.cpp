// libFuzzer harness for the account-file scans and their line parsers: the input is one account
// file, searched as a group file and as a master.passwd file, by a name taken from its first line
// and by ids, into buffers of the harness's own.
// Built and run by tests/fuzz/run-fuzzers, not by the test suite.
#include "install/account_db.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

char group_line[ACCOUNT_LINE_SIZE];
char *group_members[GROUP_MEMBER_SLOTS];
struct group group_record;
char passwd_line[ACCOUNT_LINE_SIZE];
struct passwd passwd_record;

bool inside(const char *text, const char *buffer, size_t size)
{
    return text >= buffer && text < buffer + size &&
           memchr(text, '\0', buffer + size - text) != nullptr;
}

// Every text of a found record must be a terminated string inside its line buffer.
void check_group_record()
{
    const group &g = group_record;
    if (!inside(g.gr_name, group_line, sizeof group_line) ||
        !inside(g.gr_passwd, group_line, sizeof group_line) || g.gr_mem != group_members)
        abort();
    size_t count = 0;
    for (; g.gr_mem[count] != nullptr; ++count)
        if (count >= GROUP_MEMBER_SLOTS - 1 ||
            !inside(g.gr_mem[count], group_line, sizeof group_line) || g.gr_mem[count][0] == '\0')
            abort();
}

void check_passwd_record()
{
    const passwd &p = passwd_record;
    for (const char *text : {p.pw_name, p.pw_passwd, p.pw_gecos, p.pw_dir, p.pw_shell})
        if (!inside(text, passwd_line, sizeof passwd_line))
            abort();
    if (strchr(p.pw_shell, ':') != nullptr)
        abort();
}

FILE *open_input(std::vector<char> &copy)
{
    return copy.empty() ? nullptr : fmemopen(copy.data(), copy.size(), "r");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<char> copy(data, data + size);
    size_t name_length = 0;
    while (name_length < size && name_length < 64 && data[name_length] != ':' &&
           data[name_length] != '\n')
        ++name_length;
    std::vector<char> name(data, data + name_length);
    name.push_back('\0');
    uint32_t id = 0;
    memcpy(&id, data, size < sizeof id ? size : sizeof id);

    FILE *group_file = open_input(copy);
    FILE *passwd_file = open_input(copy);
    if (group_file == nullptr || passwd_file == nullptr) {
        if (group_file != nullptr)
            fclose(group_file);
        if (passwd_file != nullptr)
            fclose(passwd_file);
        return 0;
    }
    const char *names[] = {name.data(), "root", nullptr, nullptr};
    const uint32_t ids[] = {0, 0, 0, id};
    for (size_t i = 0; i < 4; ++i) {
        rewind(group_file);
        if (scan_group_file(group_file, {group_line, group_members, &group_record}, ids[i],
                            names[i]))
            check_group_record();
        rewind(passwd_file);
        if (scan_passwd_file(passwd_file, {passwd_line, &passwd_record}, ids[i], names[i]))
            check_passwd_record();
    }
    fclose(group_file);
    fclose(passwd_file);
    return 0;
}
