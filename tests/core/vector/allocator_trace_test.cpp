// The allocation trace reads its settings once per process, so every case
// runs in a fresh process: the test binary re-executes itself with
// KORVO_ALLOC_PROBE naming a scenario, the scenario runs from a static
// initialiser before anything else allocates, and the parent checks the
// child's standard error.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "korvo/brisel.h"

namespace {

constexpr const char* kProbeVariable = "KORVO_ALLOC_PROBE";

// ---- Child side ---------------------------------------------------------------

// Announces a block so that the parent can match trace lines to it.
void announce(const char* name, void* block, size_t requested) {
  std::fprintf(stderr, "BLOCK %s %p %zu %zu\n", name, block, requested, malloc_usable_size(block));
}

void* traced_block(const char* name, size_t size) {
  void* block = brisel_malloc(size);
  announce(name, block, size);
  return block;
}

// Allocates a small and a large block and releases them in that order.
void scenario_small_and_large() {
  void* a = traced_block("a", 100);
  void* b = traced_block("b", 8192);
  brisel_free(a);
  brisel_free(b);
}

// A release of null must neither print nor read the settings.
void scenario_free_null_first() {
  brisel_free(nullptr);
  unsetenv("HALVERN_FREE_TRACE");
  brisel_free(traced_block("a", 100));
}

// Switching the trace on after the first allocation changes nothing.
void scenario_enable_after_first() {
  void* a = traced_block("a", 100);
  setenv("HALVERN_FREE_TRACE", "1", 1);
  void* b = traced_block("b", 100);
  brisel_free(a);
  brisel_free(b);
}

// Gives an owner one block in every buffer field, named <field><level>.
void fill_owner(VectorOwner& owner, char level) {
  auto name = [level](const char* field) { return std::string(field) + level; };
  owner.owned_data = traced_block(name("data").c_str(), 16);
  owner.owned_validity = traced_block(name("validity").c_str(), 16);
  owner.owned_selection = traced_block(name("selection").c_str(), 16);
  owner.owned_extra = traced_block(name("extra").c_str(), 16);
  owner.owned_extra2 = traced_block(name("extra2").c_str(), 16);
  void* kept = traced_block(name("keep").c_str(), 16);
  owner.keep_alive = std::shared_ptr<void>(kept, brisel_free);
}

// Three nested ARRAY owners, released by dropping the outermost.
void scenario_nested_owners() {
  auto outer = std::make_unique<VectorOwner>();
  fill_owner(*outer, 'o');
  outer->child = std::make_unique<VectorOwner>();
  fill_owner(*outer->child, 'm');
  outer->child->child = std::make_unique<VectorOwner>();
  fill_owner(*outer->child->child, 'i');
  std::fputs("RELEASE\n", stderr);
  outer.reset();
}

const std::map<std::string, void (*)()>& scenarios() {
  static const std::map<std::string, void (*)()> table = {
      {"small_and_large", scenario_small_and_large},
      {"free_null_first", scenario_free_null_first},
      {"enable_after_first", scenario_enable_after_first},
      {"nested_owners", scenario_nested_owners},
  };
  return table;
}

int run_probe_if_requested() {
  const char* name = std::getenv(kProbeVariable);
  if (name == nullptr) return 0;
  auto it = scenarios().find(name);
  if (it == scenarios().end()) _exit(3);
  it->second();
  std::fflush(stderr);
  _exit(0);
}

const int probe_ran = run_probe_if_requested();

// ---- Parent side --------------------------------------------------------------

struct Environment {
  const char* name;
  const char* value;  // nullptr: unset
};

struct ChildResult {
  int exit_code = -1;
  std::vector<std::string> lines;
};

ChildResult run_child(const std::string& scenario, const std::vector<Environment>& env) {
  ChildResult result;
  int fds[2];
  if (pipe(fds) != 0) return result;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], STDERR_FILENO);
    close(fds[1]);
    // Clears the three trace settings the child would inherit from the parent, so that each case
    // sees only the variables in its own env list and every other setting is absent.
    for (const char* name :
         {"HALVERN_FREE_TRACE", "HALVERN_FREE_TRACE_MIN", "HALVERN_FREE_TRACE_MAX"}) {
      unsetenv(name);
    }
    for (const Environment& e : env) setenv(e.name, e.value, 1);
    setenv(kProbeVariable, scenario.c_str(), 1);
    // Re-executes this same test binary with no arguments. The scenario then runs from the static
    // initialiser in a fresh process that reads the settings anew. If execv fails, the child exits
    // with 127 and the parent's exit-code assertion fails.
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    execv(self, argv);
    _exit(127);
  }
  // The parent must close its copy of the write end. Otherwise read never sees end of file and
  // blocks after the child exits.
  close(fds[1]);
  std::string output;
  char chunk[4096];
  ssize_t got;
  // Reads the whole pipe before waitpid. A child that writes more than the pipe can hold therefore
  // never stalls waiting for the parent to drain it.
  while ((got = read(fds[0], chunk, sizeof chunk)) > 0)
    output.append(chunk, static_cast<size_t>(got));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A normal exit gives 0 to 255. A child ended by a signal gives -1, as does the unchanged
  // default when pipe creation failed.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::istringstream stream(output);
  for (std::string line; std::getline(stream, line);) result.lines.push_back(line);
  return result;
}

// ptr stays as the text printed by %p, because it is matched against the address text in the trace
// lines rather than compared as a number.
struct Block {
  std::string ptr;
  size_t requested = 0;
  size_t usable = 0;
};

// The child's output reduced to its trace events ("M:a", "F:a") after every
// event's framing has been checked.
struct Trace {
  std::vector<std::string> events;
  std::map<std::string, Block> blocks;
};

// Searches all blocks linearly by address text. An unknown address yields "?" plus the address.
// The caller's trace.blocks[name] then inserts an empty Block, so its exact-line check fails and
// shows the raw address.
std::string block_named_at(const Trace& trace, const std::string& ptr) {
  for (const auto& [name, block] : trace.blocks) {
    if (block.ptr == ptr) return name;
  }
  return "?" + ptr;
}

Trace parse_trace(const std::vector<std::string>& lines) {
  Trace trace;
  // Blocks are announced after their allocation's trace, so collect them first.
  for (const std::string& line : lines) {
    char name[64], ptr[64];
    size_t requested, usable;
    // %63s keeps each field within its 64-byte buffer. A later BLOCK line with the same name
    // overwrites the earlier entry.
    if (std::sscanf(line.c_str(), "BLOCK %63s %63s %zu %zu", name, ptr, &requested, &usable) == 4) {
      trace.blocks[name] = Block{ptr, requested, usable};
    }
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // BLOCK lines were consumed in the first pass. RELEASE is only a marker between setup and
    // teardown.
    if (line.rfind("BLOCK ", 0) == 0 || line == "RELEASE") continue;
    char ptr[64];
    size_t requested = 0, usable = 0;
    std::string kind, closing;
    // sscanf only checks that the line starts with this pattern. The full line is therefore
    // rebuilt from the announced block and compared exactly. Trailing text, or a req or size
    // differing from the block's requested or usable size, fails the check.
    if (std::sscanf(line.c_str(), "BRISEL_MALLOC TRACE: ptr=%63s req=%zu size=%zu", ptr, &requested,
                    &usable) == 3) {
      kind = "M";
      closing = "-- end BRISEL_MALLOC TRACE --";
      const std::string name = block_named_at(trace, ptr);
      const std::string expected = "BRISEL_MALLOC TRACE: ptr=" + trace.blocks[name].ptr +
                                   " req=" + std::to_string(trace.blocks[name].requested) +
                                   " size=" + std::to_string(trace.blocks[name].usable);
      EXPECT_EQ(line, expected);
      trace.events.push_back(kind + ":" + name);
    } else if (std::sscanf(line.c_str(), "BRISEL_FREE TRACE: ptr=%63s size=%zu", ptr, &usable) ==
               2) {
      kind = "F";
      closing = "-- end BRISEL_FREE TRACE --";
      const std::string name = block_named_at(trace, ptr);
      EXPECT_EQ(line, "BRISEL_FREE TRACE: ptr=" + trace.blocks[name].ptr +
                          " size=" + std::to_string(trace.blocks[name].usable));
      trace.events.push_back(kind + ":" + name);
    } else {
      ADD_FAILURE() << "unexpected line: " << line;
      continue;
    }
    // Each trace header must be followed by 1 to 32 frame lines, none containing "TRACE", and then
    // its closing line. The scan leaves i on the line before the closing line, so ++i lands on the
    // closing line and the for loop's own increment steps past it.
    size_t frames = 0;
    while (i + 1 < lines.size() && lines[i + 1] != closing) {
      EXPECT_EQ(lines[i + 1].find("TRACE"), std::string::npos) << lines[i + 1];
      ++frames;
      ++i;
    }
    // When no closing line exists, the scan stops at the last line and ++i makes i equal
    // lines.size(), which ends the outer loop.
    EXPECT_LT(i + 1, lines.size()) << "no closing line after " << line;
    ++i;
    EXPECT_GE(frames, 1u) << line;
    EXPECT_LE(frames, 32u) << line;
  }
  return trace;
}

std::string joined(const std::vector<std::string>& events) {
  std::string text;
  // Joins with single spaces, so {"M:a", "F:a"} becomes "M:a F:a". An empty list gives "", which
  // is what cases expecting no trace compare against.
  for (const std::string& e : events) text += (text.empty() ? "" : " ") + e;
  return text;
}

struct TraceCase {
  const char* label;
  const char* scenario;
  std::vector<Environment> env;
  const char* expected_events;
};

class AllocatorTrace : public ::testing::TestWithParam<TraceCase> {};

TEST_P(AllocatorTrace, PrintsExactlyTheTracedBlocks) {
  const TraceCase& c = GetParam();
  const ChildResult child = run_child(c.scenario, c.env);
  // Asserting the exit code first keeps parse_trace from reporting the output of a child that
  // failed or never ran its scenario.
  ASSERT_EQ(child.exit_code, 0);
  const Trace trace = parse_trace(child.lines);
  EXPECT_EQ(joined(trace.events), c.expected_events);
}

// Trace switched on with no size bounds.
const std::vector<Environment> kOn = {{"HALVERN_FREE_TRACE", "1"}};

// With blocks of 100 and 8192 bytes, a minimum of 4096 leaves only b and a maximum of " +4096"
// leaves only a. A minimum above the maximum leaves nothing. Here an empty value keeps the trace
// off while "0" turns it on. An unparsable minimum with a negative maximum traces both blocks, and
// an overflowing minimum traces none. Test names come from each case's label.
INSTANTIATE_TEST_SUITE_P(
    Settings, AllocatorTrace,
    ::testing::Values(
        TraceCase{"unset", "small_and_large", {}, ""},
        TraceCase{"empty", "small_and_large", {{"HALVERN_FREE_TRACE", ""}}, ""},
        TraceCase{
            "zero_enables", "small_and_large", {{"HALVERN_FREE_TRACE", "0"}}, "M:a M:b F:a F:b"},
        TraceCase{"minimum",
                  "small_and_large",
                  {{"HALVERN_FREE_TRACE", "1"}, {"HALVERN_FREE_TRACE_MIN", "4096"}},
                  "M:b F:b"},
        TraceCase{"maximum_with_blank_and_sign",
                  "small_and_large",
                  {{"HALVERN_FREE_TRACE", "1"}, {"HALVERN_FREE_TRACE_MAX", " +4096"}},
                  "M:a F:a"},
        TraceCase{"minimum_above_maximum",
                  "small_and_large",
                  {{"HALVERN_FREE_TRACE", "1"},
                   {"HALVERN_FREE_TRACE_MIN", "9000"},
                   {"HALVERN_FREE_TRACE_MAX", "100"}},
                  ""},
        TraceCase{"unparsable_minimum_and_negative_maximum",
                  "small_and_large",
                  {{"HALVERN_FREE_TRACE", "1"},
                   {"HALVERN_FREE_TRACE_MIN", "abc"},
                   {"HALVERN_FREE_TRACE_MAX", "-1"}},
                  "M:a M:b F:a F:b"},
        TraceCase{
            "overflowing_minimum",
            "small_and_large",
            {{"HALVERN_FREE_TRACE", "1"}, {"HALVERN_FREE_TRACE_MIN", "99999999999999999999999"}},
            ""},
        TraceCase{"free_null_reads_nothing", "free_null_first", kOn, ""},
        TraceCase{"enabled_after_first_allocation", "enable_after_first", {}, ""}),
    [](const ::testing::TestParamInfo<TraceCase>& info) { return std::string(info.param.label); });

// Each owner releases keep_alive and then extra2, then its whole child, and only after that extra,
// selection, validity and data. In the expected list, a child's releases therefore sit between its
// parent's extra2 and extra.
TEST(AllocatorTrace, OwnersReleaseChildrenBeforeTheirOwnBuffers) {
  const ChildResult child = run_child("nested_owners", kOn);
  ASSERT_EQ(child.exit_code, 0);
  const Trace trace = parse_trace(child.lines);
  std::vector<std::string> releases;
  for (const std::string& e : trace.events) {
    if (e.rfind("F:", 0) == 0) releases.push_back(e.substr(2));
  }
  const std::vector<std::string> expected = {
      "keepo",     "extra2o",    "keepm",     "extra2m",    "keepi",     "extra2i",
      "extrai",    "selectioni", "validityi", "datai",      "extram",    "selectionm",
      "validitym", "datam",      "extrao",    "selectiono", "validityo", "datao",
  };
  EXPECT_EQ(releases, expected);
  // 18 is three owners of six blocks each. Any lookup of an unannounced address would have added
  // an entry beyond these.
  EXPECT_EQ(trace.blocks.size(), 18u);
}

// Runs in the parent process, where KORVO_ALLOC_PROBE is unset, so the allocator is exercised
// without any probe scenario.
TEST(BriselMalloc, ReturnsUsableBlocksAndIgnoresNull) {
  brisel_free(nullptr);
  auto* bytes = static_cast<unsigned char*>(brisel_malloc(100));
  ASSERT_NE(bytes, nullptr);
  // Writing all 100 bytes shows the whole requested length is usable memory, and the following
  // check shows the allocator reports at least that many usable bytes.
  std::memset(bytes, 0xAB, 100);
  EXPECT_GE(malloc_usable_size(bytes), 100u);
  brisel_free(bytes);
  void* empty = brisel_malloc(0);  // malloc's own answer, null or a unique block
  brisel_free(empty);
}

}  // namespace
