#include "daemon/output_relay.h"

#include "daemon/output_destinations.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

struct collected {
    char *buffer;
    std::vector<std::string> pieces;
};

bool collect(const char *piece, size_t len, void *context)
{
    auto *c = static_cast<collected *>(context);
    c->pieces.emplace_back(piece, len);
    return true;
}

// Feeds each read into a buffer the way the relay does and returns the pieces cut from it; an
// end of input emits what is held, as the relay does at end of file.
std::vector<std::string> split_reads(const std::vector<std::string> &reads, bool end_of_input)
{
    static constinit char buffer[LBUF_SIZE] = {};
    collected c{buffer, {}};
    size_t held = 0;
    for (std::string data : reads) {
        while (!data.empty()) {
            // Like one read: at most the free room of the buffer.
            size_t n = std::min(data.size(), LBUF_SIZE - 1 - held);
            memcpy(buffer + held, data.data(), n);
            data.erase(0, n);
            held = split_lines(buffer, held + n, collect, &c);
            // A full buffer left full would give the next read no room: fail, instead of spinning.
            if (held >= LBUF_SIZE - 1) {
                ADD_FAILURE() << "split_lines left " << held << " bytes held";
                return c.pieces;
            }
        }
    }
    if (end_of_input && held > 0)
        collect(buffer, held, &c);
    return c.pieces;
}

struct split_case {
    const char *name;
    std::vector<std::string> reads;
    bool end_of_input;
    std::vector<std::string> pieces;
};

std::string line_of(size_t len, char fill)
{
    return std::string(len, fill);
}

} // namespace

TEST(SplitLines, CutsReadsIntoLinesAndFullBuffers)
{
    const std::string nul_line("a\0b\n", 4);
    const split_case cases[] = {
        {"three lines in one read", {"one\ntwo\nthree\n"}, false, {"one\n", "two\n", "three\n"}},
        {"a line in several parts", {"par", "ts of", " one\n"}, false, {"parts of one\n"}},
        {"a 4095-byte line with its newline",
         {line_of(4094, 'x') + "\n"},
         false,
         {line_of(4094, 'x') + "\n"}},
        {"a 10000-byte line without newline, then its newline",
         {line_of(10000, 'y'), "\n"},
         false,
         {line_of(4095, 'y'), line_of(4095, 'y'), line_of(1810, 'y') + "\n"}},
        {"a 10000-byte line never ended",
         {line_of(10000, 'z')},
         true,
         {line_of(4095, 'z'), line_of(4095, 'z'), line_of(1810, 'z')}},
        {"a NUL byte stays inside its line", {nul_line}, false, {nul_line}},
        {"an unfinished last line at the end", {"done\nhalf"}, true, {"done\n", "half"}},
        {"an unfinished line waits for more", {"done\nhalf"}, false, {"done\n"}},
        {"empty lines are pieces too", {"\n\nx\n"}, false, {"\n", "\n", "x\n"}},
        {"a line ending across reads after a held part",
         {"ab", "c\nde", "f\n"},
         false,
         {"abc\n", "def\n"}},
    };
    for (const split_case &c : cases)
        EXPECT_EQ(split_reads(c.reads, c.end_of_input), c.pieces) << c.name;
}

namespace {

// A pipe into the relay and a file out of it, with a state that writes only to the file.
struct OutputRelay : testing::Test {
    int pipe_fd[2] = {-1, -1};
    std::string path = scratch_base() + "/relay_test.XXXXXX";
    supervisor_state state;

    void SetUp() override
    {
        ASSERT_EQ(pipe(pipe_fd), 0);
        state.output_file_fd = mkstemp(path.data());
        ASSERT_GE(state.output_file_fd, 0);
    }
    void TearDown() override
    {
        close(pipe_fd[0]);
        if (pipe_fd[1] >= 0)
            close(pipe_fd[1]);
        close(state.output_file_fd);
        unlink(path.c_str());
    }
    void send(const std::string &data)
    {
        ASSERT_EQ(write(pipe_fd[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    }
    std::string file_content()
    {
        std::string out;
        char buf[8192];
        ssize_t n;
        int fd = open(path.c_str(), O_RDONLY);
        while ((n = read(fd, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        close(fd);
        return out;
    }
    // Reads until end of file, as the drain does.
    void drain()
    {
        close(pipe_fd[1]);
        pipe_fd[1] = -1;
        while (listen_child(pipe_fd[0], &state)) {
        }
    }
};

} // namespace

TEST_F(OutputRelay, RelaysWholeLinesAndTheUnfinishedLastLineAtEndOfFile)
{
    send("first\nsecond\nthi");
    EXPECT_TRUE(listen_child(pipe_fd[0], &state));
    EXPECT_EQ(file_content(), "first\nsecond\n");
    send("rd\nlast");
    drain();
    EXPECT_EQ(file_content(), "first\nsecond\nthird\nlast");
    EXPECT_EQ(output_relay_held(), 0u);
}

TEST_F(OutputRelay, WithAWriterStillThereNothingWaitsForIt)
{
    // The writer stays open throughout, as a descendant of the child may keep it: neither call
    // may block.
    ASSERT_EQ(fcntl(pipe_fd[0], F_SETFL, O_NONBLOCK), 0);
    EXPECT_TRUE(listen_child(pipe_fd[0], &state));
    std::string many;
    for (int i = 0; i < 2000; i++)
        many += "line " + std::to_string(i) + "\n";
    send(many + "unfinished");
    relay_waiting_output(pipe_fd[0], &state);
    EXPECT_EQ(file_content(), many + "unfinished");
    EXPECT_EQ(output_relay_held(), 0u);
    EXPECT_TRUE(listen_child(pipe_fd[0], &state));
}

TEST_F(OutputRelay, ZeroBytesReachTheFileWhole)
{
    send(std::string("a\0b\n", 4));
    drain();
    EXPECT_EQ(file_content(), std::string("a\0b\n", 4));
}

TEST_F(OutputRelay, AReadErrorKeepsTheHeldBytesForTheNextRead)
{
    send("held part");
    EXPECT_TRUE(listen_child(pipe_fd[0], &state));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(listen_child(-1, &state));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "unit_tests: read: Bad file descriptor\n");
    EXPECT_EQ(output_relay_held(), 9u);
    send(" and the rest\n");
    drain();
    EXPECT_EQ(file_content(), "held part and the rest\n");
}

TEST_F(OutputRelay, AFailedFileWriteIsReportedAndTheRelayGoesOn)
{
    int good = state.output_file_fd;
    state.output_file_fd = open("/dev/null", O_RDONLY);
    send("lost for the file\n");
    testing::internal::CaptureStderr();
    EXPECT_TRUE(listen_child(pipe_fd[0], &state));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "unit_tests: write: Bad file descriptor\n");
    close(state.output_file_fd);
    state.output_file_fd = good;
    send("kept\n");
    drain();
    EXPECT_EQ(file_content(), "kept\n");
}

TEST_F(OutputRelay, WithoutFileOrLogLinesGoToStandardOutputCutAtAZeroByte)
{
    close(state.output_file_fd);
    state.output_file_fd = -1;
    send(std::string("out\0hidden\nnext\n", 16));
    testing::internal::CaptureStdout();
    drain();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "outnext\n");
    state.output_file_fd = open(path.c_str(), O_WRONLY);
}

namespace {

// A file size limit cuts writes short exactly where a full file system would: the part that fits
// is written, the next write fails (EFBIG). Raising the limit again is the space coming back.
struct size_limit {
    rlimit before{};
    void (*old_handler)(int) = nullptr;

    explicit size_limit(rlim_t bytes)
    {
        old_handler = signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &before);
        set(bytes);
    }
    ~size_limit()
    {
        setrlimit(RLIMIT_FSIZE, &before);
        signal(SIGXFSZ, old_handler);
    }
    void set(rlim_t bytes)
    {
        rlimit now = before;
        now.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &now);
    }
    void lift()
    {
        setrlimit(RLIMIT_FSIZE, &before);
    }
};

std::string numbered_line(int n)
{
    std::string text = "line " + std::to_string(n) + " ";
    return text + std::string(99 - text.size(), '.') + "\n";
}

} // namespace

TEST_F(OutputRelay, APieceCutShortIsFinishedFirstAndPiecesThatFindTheFileFullAreDropped)
{
    const std::string line1 = numbered_line(1), line2 = numbered_line(2), line3 = numbered_line(3),
                      line4 = numbered_line(4), line5 = numbered_line(5);
    testing::internal::CaptureStderr();
    {
        size_limit limit(150);
        send(line1 + line2);
        EXPECT_TRUE(listen_child(pipe_fd[0], &state));
        // The first line went whole; the second was cut at the limit and owes its rest.
        EXPECT_EQ(file_content(), line1 + line2.substr(0, 50));
        EXPECT_EQ(output_relay_file_owed(), 50u);
        // Still full: the rest cannot go, so the next line is dropped rather than glued on.
        send(line3);
        EXPECT_TRUE(listen_child(pipe_fd[0], &state));
        EXPECT_EQ(output_relay_file_owed(), 50u);
        // Room for part of the rest only: it goes, and the line after it is dropped too.
        limit.set(170);
        send(line4);
        EXPECT_TRUE(listen_child(pipe_fd[0], &state));
        EXPECT_EQ(output_relay_file_owed(), 30u);
        limit.lift();
        send(line5);
        EXPECT_TRUE(listen_child(pipe_fd[0], &state));
    }
    std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ(file_content(), line1 + line2 + line5);
    EXPECT_EQ(output_relay_file_owed(), 0u);
    // One warning for the cut, one for each dropped line; the file was never truncated.
    EXPECT_EQ(warnings,
              "unit_tests: write: File too large\n"
              "unit_tests: write: File too large\n"
              "unit_tests: write: File too large\n");
}

TEST_F(OutputRelay, WhatTheFileStillOwesWhenItIsClosedIsWrittenOrDroppedWithAWarning)
{
    const std::string line1 = numbered_line(1), line2 = numbered_line(2);
    testing::internal::CaptureStderr();
    {
        size_limit limit(120);
        send(line1 + line2);
        EXPECT_TRUE(listen_child(pipe_fd[0], &state));
        EXPECT_EQ(output_relay_file_owed(), 80u);
        // A file that can take it gets the rest before it is closed.
        limit.lift();
        finish_output_file(&state);
        EXPECT_EQ(file_content(), line1 + line2);
        // One that cannot loses it, with a warning, and owes nothing after.
        limit.set(320);
        send(line1 + line2);
        EXPECT_TRUE(listen_child(pipe_fd[0], &state));
        EXPECT_EQ(output_relay_file_owed(), 80u);
        finish_output_file(&state);
        EXPECT_EQ(output_relay_file_owed(), 0u);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "unit_tests: write: File too large\n"
              "unit_tests: write: File too large\n"
              "unit_tests: write: File too large\n");
    EXPECT_EQ(file_content(), line1 + line2 + line1 + line2.substr(0, 20));
}

TEST_F(OutputRelay, OneBurstReadsAtMostItsBoundAndStopsAtAnEmptyPipe)
{
    constexpr size_t BOUND = RELAY_BURST_READS * (LBUF_SIZE - 1);
    if (fcntl(pipe_fd[1], F_SETPIPE_SZ, 1 << 20) < static_cast<int>(2 * BOUND))
        GTEST_SKIP() << "pipes cannot be made large enough here";
    ASSERT_EQ(fcntl(pipe_fd[0], F_SETFL, O_NONBLOCK), 0);
    // Lines of 4095 bytes each, so that every read takes exactly one: more than a burst holds.
    const std::string line = std::string(LBUF_SIZE - 2, 'x') + "\n";
    std::string all;
    for (int i = 0; i < RELAY_BURST_READS + 10; i++)
        all += line;
    send(all);
    EXPECT_TRUE(relay_burst(pipe_fd[0], &state));
    EXPECT_EQ(file_content().size(), BOUND);
    // The next burst takes the rest and stops at the empty pipe without waiting for more.
    EXPECT_TRUE(relay_burst(pipe_fd[0], &state));
    EXPECT_EQ(file_content(), all);
    EXPECT_TRUE(relay_burst(pipe_fd[0], &state));
    close(pipe_fd[1]);
    pipe_fd[1] = -1;
    EXPECT_FALSE(relay_burst(pipe_fd[0], &state));
}

namespace {

// A relay whose output file is a pipe of one page (as a FIFO whose reader is slow), its write end
// non-blocking as the output file's is, read by the test.
struct RelayToSlowReader : OutputRelay {
    int reader_pipe[2] = {-1, -1};
    int file_fd = -1;

    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(OutputRelay::SetUp());
        ASSERT_EQ(pipe2(reader_pipe, O_NONBLOCK), 0);
        ASSERT_EQ(fcntl(reader_pipe[1], F_SETPIPE_SZ, 4096), 4096);
        file_fd = state.output_file_fd;
        state.output_file_fd = reader_pipe[1];
    }
    void TearDown() override
    {
        close(reader_pipe[0]);
        close(reader_pipe[1]);
        state.output_file_fd = file_fd;
        OutputRelay::TearDown();
    }
    // What the reader finds in the pipe now.
    std::string read_now()
    {
        return read_all(reader_pipe[0]);
    }
    // Bytes still in the child's pipe, not read by the relay.
    int unread()
    {
        int n = -1;
        ioctl(pipe_fd[0], FIONREAD, &n);
        return n;
    }
};

// A line of 1500 bytes; a reader's page holding the filler has no room for it.
std::string long_line(char fill)
{
    return std::string(1499, fill) + "\n";
}

const std::string FILLER(3000, 'f');

} // namespace

TEST_F(RelayToSlowReader, APieceWithoutRoomWaitsAndTheChildIsNotReadUntilThereIsRoom)
{
    // The reader has taken nothing of what filled its page: the next line has no room.
    ASSERT_EQ(write(reader_pipe[1], FILLER.data(), FILLER.size()), 3000);
    send(long_line('b') + "c\n");
    EXPECT_TRUE(listen_child(pipe_fd[0], &state));
    EXPECT_TRUE(output_waits_for_room(&state));
    int fds[2];
    output_room_fds(&state, fds);
    EXPECT_EQ(fds[1], reader_pipe[1]);
    // While it waits, nothing more is read from the child, and the line after it stays held.
    send("d\n");
    EXPECT_TRUE(listen_child(pipe_fd[0], &state));
    EXPECT_EQ(unread(), 2);
    EXPECT_EQ(read_now(), FILLER);
    // Room: the piece that waited goes whole, then the lines held behind it, then the rest.
    EXPECT_TRUE(write_owed_output(&state));
    relay_held_lines(&state);
    EXPECT_FALSE(output_waits_for_room(&state));
    EXPECT_EQ(read_now(), long_line('b') + "c\n");
    EXPECT_TRUE(listen_child(pipe_fd[0], &state));
    EXPECT_EQ(read_now(), "d\n");
}

TEST_F(RelayToSlowReader, OnceTheSupervisorStopsWhatHasNoRoomIsDroppedAndCountedInOneWarning)
{
    // In a process of its own: dropping, once begun, lasts for the process.
    EXPECT_EXIT(
        {
            bool filled = write(reader_pipe[1], FILLER.data(), FILLER.size()) == 3000;
            send(long_line('b'));
            listen_child(pipe_fd[0], &state);
            bool waited = output_waits_for_room(&state);
            // The piece that waits, and two more that find no room, are dropped without a wait.
            drop_instead_of_waiting(&state);
            bool waits = output_waits_for_room(&state);
            send(long_line('c') + long_line('d'));
            listen_child(pipe_fd[0], &state);
            waits = waits || output_waits_for_room(&state);
            // Room again: what comes now is written.
            std::string first = read_now();
            send("e\n");
            listen_child(pipe_fd[0], &state);
            bool delivered = first == FILLER && read_now() == "e\n";
            report_dropped_output();
            exit(filled && waited && !waits && delivered ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^unit_tests: dropped 3 lines: no room in the output\n$");
}
