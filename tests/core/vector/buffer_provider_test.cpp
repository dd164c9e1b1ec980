// A copy of the library that installs another module's vector model hands
// out and recognises its shared buffers, and still recognises its own earlier
// ones, and allocates and releases vector memory through it.
// Installing changes the process for good, so each case runs in a child.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "core/vector/buffer_provider.h"
#include "core/vector/page_cache.h"
#include "core/vector/shared_buffer.h"
#include "korvo/brisel.h"

namespace korvo {
namespace {

// The other module's buffers: a provider with buffers of its own.
detail::SharedBuffer g_other_identity(sizeof(uint32_t), detail::BufferFill::Identity);
detail::SharedBuffer g_other_zero(sizeof(uint32_t), detail::BufferFill::Zero);
detail::SharedBuffer g_other_validity(1, detail::BufferFill::Zero);

const uint32_t* other_identity_sel(uint32_t n) {
  return static_cast<const uint32_t*>(g_other_identity.get(n));
}
const uint32_t* other_zero_sel(uint32_t n) {
  return static_cast<const uint32_t*>(g_other_zero.get(n));
}
const uint8_t* other_zero_validity(uint32_t n) {
  return static_cast<const uint8_t*>(g_other_validity.get(detail::zero_validity_bytes(n)));
}
bool other_is_identity(const uint32_t* selection, uint32_t length) {
  return g_other_identity.starts_at(selection, length);
}
bool other_is_zero(const uint32_t* selection, uint32_t length) {
  return g_other_zero.starts_at(selection, length);
}

// The other module's allocator: malloc and free, counted.
int g_other_allocations = 0;
int g_other_releases = 0;
void* other_allocate(size_t size) {
  ++g_other_allocations;
  return std::malloc(size);
}
void other_release(void* block) {
  ++g_other_releases;
  std::free(block);
}

const BufferProvider kOther = {other_identity_sel, other_zero_sel, other_zero_validity,
                               other_is_identity,  other_is_zero,  other_allocate,
                               other_release};

// Runs `scenario` in a child process: 0 when every check held, else the
// number of the first that failed (reported on standard error).
#define CHECK_OR_EXIT(number, condition)                                 \
  do {                                                                   \
    if (!(condition)) {                                                  \
      std::fprintf(stderr, "check %d failed: %s\n", number, #condition); \
      std::exit(number);                                                 \
    }                                                                    \
  } while (0)

void forwards_to_the_installed_provider() {
  const uint32_t* own_identity = brisel_identity_sel(100);
  CHECK_OR_EXIT(1, install_buffer_provider(kOther));
  CHECK_OR_EXIT(2, brisel_identity_sel(100) == other_identity_sel(100));
  CHECK_OR_EXIT(3, brisel_zero_sel(100) == other_zero_sel(100));
  CHECK_OR_EXIT(4, brisel_zero_validity(100) == other_zero_validity(100));
  CHECK_OR_EXIT(5, brisel_vector_from_dense(nullptr, 100, BRISEL_INT64, nullptr).selection ==
                       other_identity_sel(100));
  CHECK_OR_EXIT(6, is_shared_identity_selection(other_identity_sel(100), 100));
  CHECK_OR_EXIT(7, is_shared_zero_selection(other_zero_sel(100), 100));
  CHECK_OR_EXIT(8, !is_shared_identity_selection(other_zero_sel(100), 100));
  // Handed out before the install: still the process's, still known.
  CHECK_OR_EXIT(9, is_shared_identity_selection(own_identity, 100));
  // The provider's own capacity bound holds.
  CHECK_OR_EXIT(10, !is_shared_identity_selection(other_identity_sel(1), UINT32_MAX));
  std::exit(0);
}

// Vector memory goes to the provider's allocator both ways, also a block this
// copy allocated before the install (a plain malloc block either way), and a
// large one leaves nothing in this copy's cache.
void allocates_through_the_installed_provider() {
  void* before = brisel_malloc(size_t{4} << 20);
  CHECK_OR_EXIT(1, before != nullptr);
  CHECK_OR_EXIT(2, install_buffer_provider(kOther));
  void* after = brisel_malloc(size_t{4} << 20);
  CHECK_OR_EXIT(3, after != nullptr && g_other_allocations == 1);
  brisel_free(after);
  brisel_free(before);
  CHECK_OR_EXIT(4, g_other_releases == 2);
  CHECK_OR_EXIT(5, page_cache::own_contents().blocks == 0);
  brisel_free(nullptr);
  CHECK_OR_EXIT(6, g_other_releases == 2);
  std::exit(0);
}

void one_provider_for_the_process() {
  BufferProvider incomplete = kOther;
  incomplete.is_zero_selection = nullptr;
  CHECK_OR_EXIT(1, !install_buffer_provider(incomplete));
  const BufferProvider own = {
      brisel_identity_sel,      brisel_zero_sel, brisel_zero_validity, is_shared_identity_selection,
      is_shared_zero_selection, brisel_malloc,   brisel_free};
  CHECK_OR_EXIT(2, install_buffer_provider(own));
  CHECK_OR_EXIT(3, detail::foreign_buffer_provider() == nullptr);
  // Forwarding one request to this copy's own function would call itself.
  BufferProvider mixed = kOther;
  mixed.zero_sel = brisel_zero_sel;
  CHECK_OR_EXIT(4, !install_buffer_provider(mixed));
  CHECK_OR_EXIT(5, detail::foreign_buffer_provider() == nullptr);
  mixed = kOther;
  mixed.release = brisel_free;
  CHECK_OR_EXIT(10, !install_buffer_provider(mixed));
  CHECK_OR_EXIT(11, detail::foreign_buffer_provider() == nullptr);

  CHECK_OR_EXIT(6, install_buffer_provider(kOther));
  CHECK_OR_EXIT(7, install_buffer_provider(kOther));
  BufferProvider second = kOther;
  second.zero_validity = [](uint32_t) -> const uint8_t* { return nullptr; };
  CHECK_OR_EXIT(8, !install_buffer_provider(second));
  CHECK_OR_EXIT(9, brisel_zero_validity(10) == other_zero_validity(10));
  std::exit(0);
}

TEST(BufferProvider, ForwardsToTheInstalledProvider) {
  EXPECT_EXIT(forwards_to_the_installed_provider(), ::testing::ExitedWithCode(0), "");
}

TEST(BufferProvider, AllocatesThroughTheInstalledProvider) {
  EXPECT_EXIT(allocates_through_the_installed_provider(), ::testing::ExitedWithCode(0), "");
}

TEST(BufferProvider, OneCompleteForeignProviderForTheProcess) {
  EXPECT_EXIT(one_provider_for_the_process(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace korvo
