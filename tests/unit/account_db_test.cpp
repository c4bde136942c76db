/*
 * Checks how group and master.passwd texts are searched, first through scans of in-memory streams,
 * then through the line parsers alone, and last through lookups on real files in a directory. The
 * stream fixture loads a text, rewinds before each search and leaves the result in a record whose
 * strings point into the fixture's own line buffer, so a result must be examined before the next
 * search of that kind. The directory fixture needs its files written before use_account_dir is
 * called, and its tear-down hands the process-wide name caches back to the system databases.
 */
#include "install/account_db.h"

#include "install/path_buffer.h"
#include "platform/name_cache.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Feeds the scans from memory: the streams read the text as a file would be read, into buffers of
// the test's own.
class AccountScan : public testing::Test {
protected:
    // Either stream may be null, since most of the tests load only one kind of text. Closing
    // happens here, while the strings that the streams read from are still alive.
    void TearDown() override
    {
        for (FILE *stream : {group_file, passwd_file})
            if (stream != nullptr)
                fclose(stream);
    }

    // May be called many times in one test. The old stream is closed before the string is
    // assigned, because the assignment can move or overwrite the bytes that stream was reading.
    void groups(const std::string &text)
    {
        if (group_file != nullptr)
            fclose(group_file);
        group_text = text;
        // fmemopen reads the string's own storage without copying it, so group_text must stay
        // unchanged while the stream is open. The size is passed explicitly, which lets NUL bytes
        // inside a text reach the scan.
        group_file = fmemopen(group_text.data(), group_text.size(), "r");
        ASSERT_NE(group_file, nullptr);
    }
    void users(const std::string &text)
    {
        if (passwd_file != nullptr)
            fclose(passwd_file);
        // As with the group text, the member string is the stream's storage, so it changes only
        // between the close above and the open below.
        passwd_text = text;
        passwd_file = fmemopen(passwd_text.data(), passwd_text.size(), "r");
        ASSERT_NE(passwd_file, nullptr);
    }
    // Searches the group text from its start.
    bool group_named(const char *name)
    {
        // A search that found nothing has run to the end of the stream. Rewinding also clears the
        // end-of-file state, so that searches in one test do not depend on their order.
        rewind(group_file);
        // With a name given, the id of 0 is only a filler and takes no part in the match.
        return scan_group_file(group_file, {group_line, group_members, &group_record}, 0, name);
    }
    bool group_numbered(gid_t gid)
    {
        // The null name passed below is what switches the scan to matching by id, which makes 0 a
        // usable id to search for.
        rewind(group_file);
        return scan_group_file(group_file, {group_line, group_members, &group_record}, gid,
                               nullptr);
    }
    bool user_named(const char *name)
    {
        rewind(passwd_file);
        return scan_passwd_file(passwd_file, {passwd_line, &passwd_record}, 0, name);
    }
    bool user_numbered(uid_t uid)
    {
        rewind(passwd_file);
        return scan_passwd_file(passwd_file, {passwd_line, &passwd_record}, uid, nullptr);
    }

    // The names of the group found last.
    std::vector<std::string> members() const;

    std::string group_text;
    std::string passwd_text;
    FILE *group_file = nullptr;
    FILE *passwd_file = nullptr;
    // The record's texts and member pointers lie in these two arrays, so they hold only until the
    // next group search.
    char group_line[ACCOUNT_LINE_SIZE];
    char *group_members[GROUP_MEMBER_SLOTS];
    struct group group_record = {};
    char passwd_line[ACCOUNT_LINE_SIZE];
    struct passwd passwd_record = {};
};

// Copies the names out, so the result outlives the next search. It relies on gr_mem being a list
// closed by a null pointer and is meant for a record that a successful lookup has filled.
std::vector<std::string> members(const struct group &found)
{
    std::vector<std::string> names;
    for (char **member = found.gr_mem; *member != nullptr; ++member)
        names.emplace_back(*member);
    return names;
}

std::vector<std::string> AccountScan::members() const
{
    // The leading :: is needed: inside the class the plain name finds this member function, which
    // takes no argument.
    return ::members(group_record);
}

using names = std::vector<std::string>;

TEST_F(AccountScan, AGroupLineGivesNamePasswordIdAndMembers)
{
    groups("wheel:*:0:root,toor\n");
    ASSERT_TRUE(group_named("wheel"));
    EXPECT_STREQ(group_record.gr_name, "wheel");
    EXPECT_STREQ(group_record.gr_passwd, "*");
    EXPECT_EQ(group_record.gr_gid, 0u);
    EXPECT_EQ(members(), (names{"root", "toor"}));
    EXPECT_TRUE(group_numbered(0));
    // A prefix of a name is no match. The filler id here is 0, wheel's own id, so the refusal also
    // shows that the id is ignored when a name is given.
    EXPECT_FALSE(group_named("whee"));
    EXPECT_FALSE(group_numbered(1));
}

TEST_F(AccountScan, AGroupLineNeedsItsIdFieldEndedByAColonOrNewline)
{
    // The newline ends the id field directly, with no member field at all. That is accepted and
    // gives an empty list, not a null one.
    groups("wheel:*:0\n");
    ASSERT_TRUE(group_named("wheel"));
    EXPECT_EQ(group_record.gr_mem[0], nullptr);
    // These lines have two fields, one field and two empty fields, so none of them reaches an id.
    groups("wheel:*\nwheel\n:\n");
    EXPECT_FALSE(group_named("wheel"));
}

TEST_F(AccountScan, MemberListsDropEmptyMembersAndEndAtABlankButNotATab)
{
    struct member_case {
        const char *line;
        names expected;
    };
    // A blank ends the whole list, not just one member: "a b,c" gives only a, and a leading blank
    // gives nothing. A tab is an ordinary byte of a name.
    const member_case cases[] = {
        {"g:*:5:a,,b\n", {"a", "b"}},
        {"g:*:5:,a,\n", {"a"}},
        {"g:*:5:,,,\n", {}},
        {"g:*:5:a b,c\n", {"a"}},
        {"g:*:5: a,b\n", {}},
        {"g:*:5:a\tb,\tc\n", {"a\tb", "\tc"}},
        {"g:*:5:a:b,c\n", {"a:b", "c"}}, // colons after the id belong to the members
    };
    for (const member_case &c : cases) {
        groups(c.line);
        ASSERT_TRUE(group_named("g")) << c.line;
        EXPECT_EQ(members(), c.expected) << c.line;
    }
}

TEST_F(AccountScan, AGroupOf250MembersYieldsItsFirst199)
{
    // Two-letter names keep the line within 1022 bytes.
    auto member = [](int i) {
        // Gives distinct names in base 26: 0 is "aa", 25 is "az", 26 is "ba" and 249 is "jp". The
        // whole line is then 8 + 500 + 249 = 757 bytes before its newline, so only the number of
        // members is put to the test, not the line length.
        return std::string{char('a' + i / 26), char('a' + i % 26)};
    };
    std::string line = "big:*:7:";
    for (int i = 0; i < 250; ++i)
        line += member(i) + (i < 249 ? "," : "\n");
    groups(line);
    ASSERT_TRUE(group_named("big"));
    names found = members();
    ASSERT_EQ(found.size(), 199u);
    EXPECT_EQ(found.front(), member(0));
    // Members count from 0, so the 199th is member(198). Slot 199, checked next, holds the null
    // that closes the list, and the remaining 51 members are dropped.
    EXPECT_EQ(found.back(), member(198));
    EXPECT_EQ(group_members[199], nullptr);
}

TEST_F(AccountScan, LinesOf1023BytesOrMoreAreSkippedAndTheirRestConsumed)
{
    // "g:*:1:" and members up to 1022 bytes, then the newline: read whole.
    std::string fits = "g:*:1:" + std::string(1022 - 6, 'a') + "\n";
    groups(fits);
    ASSERT_TRUE(group_named("g"));
    EXPECT_EQ(members(), (names{std::string(1016, 'a')}));

    // One byte more is too long; the following line is read normally, also when the long line's
    // rest is itself longer than a buffer and looks like a valid line.
    std::string too_long = "g:*:1:" + std::string(1023 - 6, 'a') + "\n";
    std::string longer =
        "h:*:1:" + std::string(1500, 'a') + "\nx:*:2:" + std::string(3000, 'b') + "\n";
    groups(too_long + longer + "g:*:2:after\n");
    ASSERT_TRUE(group_named("g"));
    // The overlong line also names g but with id 1, so 2 proves that the answer came from the last
    // line and not from a cut version of the first.
    EXPECT_EQ(group_record.gr_gid, 2u);
    EXPECT_FALSE(group_named("x"));
    EXPECT_FALSE(group_named("h"));
}

TEST_F(AccountScan, ALastLineWithoutNewlineIsSkipped)
{
    // Both lines are well formed apart from the last one's missing newline, so that alone decides.
    groups("a:*:1:\ng:*:2:x");
    EXPECT_TRUE(group_named("a"));
    EXPECT_FALSE(group_named("g"));
    // All ten fields are present, which again leaves the missing newline as the only reason for
    // refusal.
    users("u:*:1:1::0:0:U:/home/u:/bin/sh");
    EXPECT_FALSE(user_named("u"));
}

TEST_F(AccountScan, IdsAreDecimalNumbersThatFitIn32Bits)
{
    struct id_case {
        const char *field;
        bool valid;
        gid_t value;
    };
    // The limit lies one below the largest 32-bit value: 4294967294 is accepted and 4294967295 is
    // not. An empty field reads as 0, and leading zeros are allowed. The value in a refused row is
    // not compared.
    const id_case cases[] = {
        {"4294967294", true, 4294967294u},
        {"4294967295", false, 0},
        {"4294967296", false, 0},
        {"99999999999999999999999", false, 0},
        {"12a", false, 0},
        {"0x10", false, 0},
        {"", true, 0},
        {"007", true, 7},
        {"-1", false, 0},
    };
    for (const id_case &c : cases) {
        groups(std::string("g:*:") + c.field + ":\n");
        EXPECT_EQ(group_named("g"), c.valid) << c.field;
        if (c.valid) {
            EXPECT_EQ(group_record.gr_gid, c.value) << c.field;
        }
        // The same text goes into both the uid and the gid field, so a refusal here does not tell
        // which of the two caused it.
        users(std::string("u:*:") + c.field + ":" + c.field + "::0:0:U:/:/bin/sh\n");
        EXPECT_EQ(user_named("u"), c.valid) << c.field;
        if (c.valid) {
            EXPECT_EQ(passwd_record.pw_uid, c.value) << c.field;
            EXPECT_EQ(passwd_record.pw_gid, c.value) << c.field;
        }
    }
    // Here the uid is good and only the gid is bad, by a stray letter for u and by overflow for v.
    // Each must still spoil its whole line.
    users("u:*:1:12a::0:0:U:/:/bin/sh\nv:*:1:4294967296::0:0:U:/:/bin/sh\n");
    EXPECT_FALSE(user_named("u"));
    EXPECT_FALSE(user_named("v"));
}

// All bits set is what the kernel reads as "leave the id unchanged": a line giving it is malformed,
// so the name is looked up as if that line were not there, and no lookup by that id finds it.
TEST_F(AccountScan, TheUnchangedIdMakesALineMalformedAndALaterLineMayStillGiveTheName)
{
    groups("g:*:4294967295:\ng:*:7:later\n");
    ASSERT_TRUE(group_named("g"));
    EXPECT_EQ(group_record.gr_gid, 7u);
    EXPECT_FALSE(group_numbered(4294967295u));
    groups("h:*:4294967295:\n");
    EXPECT_FALSE(group_named("h"));

    // The first u line has the refused value as uid, so the second one answers with 8. The v line
    // has it only as gid and is refused just the same.
    users("u:*:4294967295:1::0:0:U:/:/bin/sh\nu:*:8:1::0:0:U:/:/bin/sh\n"
          "v:*:9:4294967295::0:0:V:/:/bin/sh\n");
    ASSERT_TRUE(user_named("u"));
    EXPECT_EQ(passwd_record.pw_uid, 8u);
    EXPECT_FALSE(user_numbered(4294967295u));
    EXPECT_FALSE(user_named("v"));
}

TEST_F(AccountScan, ANumberSignStartsACommentOnlyInColumnOne)
{
    // The first line is skipped for name and id searches alike. In the second, the leading blank
    // makes the number sign part of the name " #h", and in the third it belongs to a member.
    groups("#g:*:1:\n #h:*:2:\nk:*:3:#m\n");
    EXPECT_FALSE(group_named("#g"));
    EXPECT_FALSE(group_numbered(1));
    EXPECT_TRUE(group_named(" #h"));
    ASSERT_TRUE(group_named("k"));
    EXPECT_EQ(members(), (names{"#m"}));
}

TEST_F(AccountScan, TheFirstOfDuplicateNamesOrIdsWins)
{
    // The line with a non-numeric id comes first to show that it does not stop the search. Name g
    // stands on two lines and id 10 on two others, which overlap only in the first g line, the one
    // both searches must return.
    groups("bad:*:x:\ng:*:10:first\ng:*:11:second\nh:*:10:third\n");
    ASSERT_TRUE(group_named("g"));
    EXPECT_EQ(group_record.gr_gid, 10u);
    ASSERT_TRUE(group_numbered(10));
    EXPECT_STREQ(group_record.gr_name, "g");
    EXPECT_EQ(members(), (names{"first"}));

    users(
        "u:*:5:5::0:0:First:/a:/bin/sh\nu:*:6:6::0:0:Second:/b:/bin/sh\nv:*:5:7::0:0:Third:/c:/"
        "bin/sh\n");
    ASSERT_TRUE(user_named("u"));
    EXPECT_EQ(passwd_record.pw_uid, 5u);
    ASSERT_TRUE(user_numbered(5));
    EXPECT_STREQ(passwd_record.pw_name, "u");
    EXPECT_STREQ(passwd_record.pw_gecos, "First");
}

TEST_F(AccountScan, AMasterPasswdLineHasTenFields)
{
    // The fields between the gid and the gecos text are class, change time and expiry time. They
    // must be present, but nothing about them is checked in the record.
    users("root:$6$salt$hash:0:0:daemon:0:0:Charlie &:/root:/bin/sh\n");
    ASSERT_TRUE(user_named("root"));
    EXPECT_STREQ(passwd_record.pw_name, "root");
    EXPECT_STREQ(passwd_record.pw_passwd, "$6$salt$hash");
    EXPECT_EQ(passwd_record.pw_uid, 0u);
    EXPECT_EQ(passwd_record.pw_gid, 0u);
    EXPECT_STREQ(passwd_record.pw_gecos, "Charlie &");
    EXPECT_STREQ(passwd_record.pw_dir, "/root");
    EXPECT_STREQ(passwd_record.pw_shell, "/bin/sh");

    struct field_case {
        const char *line;
        bool accepted;
    };
    // What counts is the number of colons: nine or ten are accepted, fewer or more are not.
    // "u:*:1:1::::::" has 3 + 6 = 9 and passes, one more colon makes 10 and passes, and another
    // makes 11 and fails.
    const field_case cases[] = {
        {"u:*:1:1::0:0:U:/home/u\n", false},              // nine fields
        {"u:*:1:1::0:0:U:/home/u:/bin/sh\n", true},       // ten
        {"u:*:1:1::0:0:U:/home/u:/bin/sh:extra\n", true}, // an eleventh without a colon
        {"u:*:1:1::0:0:U:/home/u:/bin/sh:x:y\n", false},  // twelve
        {"u:*:1:1::0:0:U:/home/u:/bin/sh:\n", true},      // an empty eleventh
        {"u:*:1:1:\n", false},
        {"u:*:1\n", false},
        {"u:*:1:1:::\n", false},
        {"u:*:1:1::::::\n", true}, // every field empty but the ids
        {"u:*:1:1:::::::\n", true},
        {"u:*:1:1::::::::\n", false},
        {"u\n", false},
    };
    for (const field_case &c : cases) {
        users(c.line);
        EXPECT_EQ(user_named("u"), c.accepted) << c.line;
    }
}

TEST_F(AccountScan, TwoLookupsShareOneRecordWhoseTextsTheSecondOverwrites)
{
    groups("alpha:*:1:a\nbeta:*:2:b\n");
    ASSERT_TRUE(group_named("alpha"));
    const char *first_name = group_record.gr_name;
    ASSERT_TRUE(group_named("beta"));
    EXPECT_EQ(group_record.gr_name, first_name); // both point at the start of the line buffer
    // The pointer was taken for alpha and now reads beta, so a caller that needs a text beyond the
    // next lookup has to copy it.
    EXPECT_STREQ(first_name, "beta");
}

TEST_F(AccountScan, BinaryBytesStayInsideTheLine)
{
    // The length of 8 is given because construction from the bare literal would stop at the NUL
    // after g.
    std::string line("g\0:*:1:\n", 8);
    groups(line + "\xff\xfe:*:2:\x01,\x7f\nh:*:3:a\n");
    // The name must not match on the part before the NUL, and the lines after it must still be
    // found, high bytes included.
    EXPECT_FALSE(group_named("g"));
    ASSERT_TRUE(group_named("\xff\xfe"));
    EXPECT_EQ(members(), (names{"\x01", "\x7f"}));
}

// The line parsers alone, on one line in a buffer of the caller's: cut in place, matched by name
// or, without one, by id.
TEST(AccountLine, TheParsersFillTheCallersRecordFromOneLineMatchedByNameOrId)
{
    char line[ACCOUNT_LINE_SIZE];
    char *slots[GROUP_MEMBER_SLOTS];
    struct group g = {};
    struct passwd p = {};
    // The text is written afresh for each call because the parser cuts the line in place; a second
    // parse of the same buffer would see the pieces of the first.
    auto group_line_is = [&](const char *text, gid_t gid, const char *name) {
        snprintf(line, sizeof line, "%s", text);
        return parse_group_line({line, slots, &g}, gid, name);
    };
    auto passwd_line_is = [&](const char *text, uid_t uid, const char *name) {
        snprintf(line, sizeof line, "%s", text);
        return parse_passwd_line({line, &p}, uid, name);
    };

    ASSERT_TRUE(group_line_is("staff:*:20:ann,bob\n", 0, "staff"));
    // Pointer comparison: the name is not copied but lies at the start of the caller's buffer,
    // just as gr_mem below is the caller's own slot array.
    EXPECT_EQ(g.gr_name, line);
    EXPECT_EQ(g.gr_gid, 20u);
    EXPECT_EQ(g.gr_mem, slots);
    EXPECT_EQ(members(g), (names{"ann", "bob"}));
    EXPECT_TRUE(group_line_is("staff:*:20:ann,bob\n", 20, nullptr));
    EXPECT_FALSE(group_line_is("staff:*:20:ann,bob\n", 21, nullptr));
    // The id agrees but the name is only a prefix, so with a name given a matching id does not
    // help.
    EXPECT_FALSE(group_line_is("staff:*:20:ann,bob\n", 20, "sta"));
    EXPECT_FALSE(group_line_is("staff:*\n", 0, "staff"));

    ASSERT_TRUE(passwd_line_is("ann:*:1001:20::0:0:Ann:/home/ann:/bin/sh\n", 0, "ann"));
    EXPECT_EQ(p.pw_name, line);
    EXPECT_EQ(p.pw_uid, 1001u);
    EXPECT_EQ(p.pw_gid, 20u);
    EXPECT_STREQ(p.pw_shell, "/bin/sh");
    EXPECT_TRUE(passwd_line_is("ann:*:1001:20::0:0:Ann:/home/ann:/bin/sh\n", 1001, nullptr));
    EXPECT_FALSE(passwd_line_is("ann:*:1001:20::0:0:Ann:/home/ann:/bin/sh\n", 1000, nullptr));
    EXPECT_FALSE(passwd_line_is("ann:*:1001:20::0:0:Ann:/home/ann\n", 0, "ann"));
}

// The module on real files in a directory, through its registered operations.
class AccountDir : public TempDirTest {
protected:
    void TearDown() override
    {
        forget_account_dir();
        // The name caches stay redirected to whatever was registered last; give them the
        // system's databases back for the tests that run after these in the same process.
        pwcache_userdb(
            [](int) {
                // setpwent takes no argument and returns nothing, while the cache wants a function
                // that takes an int and reports success, hence the wrapper that returns 1.
                setpwent();
                return 1;
            },
            endpwent, getpwnam, getpwuid);
        pwcache_groupdb(
            [](int) {
                setgrent();
                return 1;
            },
            endgrent, getgrnam, getgrgid);
        TempDirTest::TearDown();
    }
    // The name may contain a subdirectory, as in "second/group", which the test creates
    // beforehand.
    void write(const char *name, const std::string &text)
    {
        write_bytes(dir + "/" + name, text);
    }
};

TEST_F(AccountDir, LookupsReadTheFilesOfTheDirectory)
{
    write("group", "wheel:*:0:root\nstaff:*:20:ann,bob\n");
    write("master.passwd", "ann:*:1001:20::0:0:Ann:/home/ann:/bin/sh\n");
    // Any nonzero result means success. Both files must already exist, since a missing one makes
    // this call fail.
    ASSERT_NE(use_account_dir(dir.c_str()), 0);

    struct group *g = group_by_name("staff");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->gr_gid, 20u);
    EXPECT_EQ(members(*g), (names{"ann", "bob"}));
    // Every lookup fills the one record.
    ASSERT_EQ(group_by_id(0), g);
    // g was obtained for staff and now shows wheel, so its earlier contents are gone.
    EXPECT_STREQ(g->gr_name, "wheel");
    EXPECT_EQ(group_by_name("nobody"), nullptr);

    struct passwd *p = passwd_by_name("ann");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->pw_uid, 1001u);
    EXPECT_EQ(p->pw_gid, 20u);
    ASSERT_EQ(passwd_by_id(1001), p);
    // Id 0 is root on a normal system but is absent from this file, so null shows that the system
    // database is not consulted.
    EXPECT_EQ(passwd_by_id(0), nullptr);

    // The cached lookups of the command line now see these files and nothing else.
    uid_t uid = 0;
    gid_t gid = 0;
    EXPECT_EQ(uid_from_user("ann", &uid), 0);
    EXPECT_EQ(uid, 1001u);
    // Root is missing from both written files, so the failures here and for the group show that
    // the caches do not fall back to the system's accounts.
    EXPECT_EQ(uid_from_user("root", &uid), -1);
    EXPECT_EQ(gid_from_group("staff", &gid), 0);
    EXPECT_EQ(gid, 20u);
    EXPECT_EQ(gid_from_group("root", &gid), -1);
}

TEST_F(AccountDir, AClosedFileIsReopenedByTheNextOpenOrLookup)
{
    write("group", "g:*:3:\n");
    write("master.passwd", "u:*:4:3::0:0::/:/bin/sh\n");
    ASSERT_NE(use_account_dir(dir.c_str()), 0);
    group_db_close();
    passwd_db_close();
    EXPECT_NE(group_by_name("g"), nullptr);
    EXPECT_NE(passwd_by_id(4), nullptr);
    // The lookup above reopened this file, so it is closed again to let the explicit open do the
    // reopening. The group file is still open from its own lookup, and opening it once more must
    // succeed too.
    passwd_db_close();
    EXPECT_EQ(passwd_db_open(0), 1);
    EXPECT_EQ(group_db_open(1), 1);
}

TEST_F(AccountDir, AMissingFileFailsTheSetUpWithAWarningNamingIt)
{
    write("group", "g:*:3:\n");
    testing::internal::CaptureStderr();
    // The result is 0 although the group file was there and could be opened: one missing file
    // fails the whole set-up.
    EXPECT_EQ(use_account_dir(dir.c_str()), 0);
    // The whole message is compared, including the leading program name, so the test depends on
    // the test program being called unit_tests.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "unit_tests: Can't open `" + dir + "/master.passwd': No such file or directory\n");
    // The group file stays open and serves its lookups, silently.
    testing::internal::CaptureStderr();
    EXPECT_NE(group_by_name("g"), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The lookups of the missing side warn again and find nothing; the opens fail.
    testing::internal::CaptureStderr();
    EXPECT_EQ(passwd_by_name("u"), nullptr);
    EXPECT_EQ(passwd_db_open(1), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Can't open"), std::string::npos);

    std::string empty = dir + "/empty";
    ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(use_account_dir(empty.c_str()), 0);
    // Both files are missing here, yet the exact comparison allows one warning only: the group
    // file is tried first and its failure ends the set-up.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "unit_tests: Can't open `" + empty + "/group': No such file or directory\n");
}

TEST_F(AccountDir, WithoutASetUpNothingOpensAndNothingIsSaid)
{
    // This call comes before the capture starts, so the silence checked below covers only the
    // opens and lookups.
    EXPECT_EQ(use_account_dir(nullptr), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(group_db_open(0), 0);
    EXPECT_EQ(passwd_db_open(0), 0);
    // Root and id 0 exist on a normal system, so finding nothing shows that an unset directory
    // does not mean the system's files.
    EXPECT_EQ(group_by_name("root"), nullptr);
    EXPECT_EQ(passwd_by_id(0), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(AccountDir, ALaterDirectoryReplacesTheEarlierOne)
{
    write("group", "g:*:3:\n");
    write("master.passwd", "u:*:4:3::0:0::/:/bin/sh\n");
    std::string second = dir + "/second";
    ASSERT_EQ(mkdir(second.c_str(), 0755), 0);
    // The names are the same in both directories and the ids differ (3 and 30, 4 and 40), so the
    // id tells which directory answered.
    write("second/group", "g:*:30:\n");
    write("second/master.passwd", "u:*:40:30::0:0::/:/bin/sh\n");
    ASSERT_NE(use_account_dir(dir.c_str()), 0);
    ASSERT_NE(use_account_dir(second.c_str()), 0);
    struct group *g = group_by_name("g");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->gr_gid, 30u);
    struct passwd *p = passwd_by_name("u");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->pw_uid, 40u);
}

TEST_F(AccountDir, ADirectoryWhoseFileNamesWouldNotFitIsRefusedNotCut)
{
    // Too long for either name; then long enough for "/group" but not for "/master.passwd".
    for (size_t length : {size_t{1100}, PATH_BUFFER_SIZE - 1 - strlen("/group")}) {
        // length counts the whole directory path, so the slash and the temporary directory's own
        // length are taken off the run of d's. In the second case adding "/group" gives
        // PATH_BUFFER_SIZE - 1 bytes, which leaves exactly one for the NUL; "/master.passwd" is 8
        // bytes longer and does not fit.
        std::string long_dir = dir + "/" + std::string(length - dir.size() - 1, 'd');
        testing::internal::CaptureStderr();
        EXPECT_EQ(use_account_dir(long_dir.c_str()), 0);
        std::string said = testing::internal::GetCapturedStderr();
        // The expected text stops at the slash after the directory, so a warning about either file
        // passes, as long as the directory is shown in full.
        EXPECT_NE(said.find("Can't open `" + long_dir + "/"), std::string::npos) << said;
        EXPECT_NE(said.find("': File name too long"), std::string::npos) << said;
        // No name cut short is left to be opened: the master.passwd side, refused or never
        // reached, finds nothing and says nothing.
        testing::internal::CaptureStderr();
        EXPECT_EQ(passwd_by_name("u"), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

} // namespace
