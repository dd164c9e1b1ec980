// Writes a morsel of one int64 column with the installed library, probes the
// bytes and reads the column back. Exits non-zero, naming the step, when any
// step fails.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

// Every public header, so each is shown to compile from the install prefix.
#include "korvo/bloom.h"
#include "korvo/brisel.h"
#include "korvo/file_io.h"
#include "korvo/format.h"
#include "korvo/image_buffer.h"
#include "korvo/metadata.h"
#include "korvo/options.h"
#include "korvo/probe.h"
#include "korvo/reader.h"
#include "korvo/status.h"
#include "korvo/writer.h"

namespace {

int fail(const char* step, const korvo::Status& status) {
  std::fprintf(stderr, "%s: %s\n", step, status.message.c_str());
  return 1;
}

}  // namespace

int main() {
  const int64_t values[] = {7, -1, 42};
  // A morsel with columns takes its row count from them.
  CxxMorsel morsel;
  MorselColumn column;
  column.view = brisel_vector_from_dense(values, 3, BRISEL_INT64, nullptr);
  morsel.columns.push_back(column);
  morsel.names.push_back("id");

  std::vector<uint8_t> file;
  korvo::Status status = korvo::write_morsel(morsel, korvo::WriteOptions(), &file);
  if (!status) return fail("write_morsel", status);

  uint16_t version = 0;
  status = korvo::probe_version(file.data(), file.size(), &version);
  if (!status) return fail("probe_version", status);

  CxxMorsel read;
  status = korvo::read_morsel(file.data(), file.size(), 0, korvo::ReadOptions(), &read);
  if (!status) return fail("read_morsel", status);
  if (read.columns.size() != 1 || read.names[0] != "id" || read.columns[0].view.length != 3) {
    std::fprintf(stderr, "read_morsel: a different morsel came back\n");
    return 1;
  }
  const BriselVector& got = read.columns[0].view;
  for (uint32_t row = 0; row < 3; ++row) {
    int64_t value;
    std::memcpy(&value, static_cast<const uint8_t*>(got.data) + 8 * got.selection[row], 8);
    if (value != values[row]) {
      std::fprintf(stderr, "read_morsel: row %u holds %lld\n", row, static_cast<long long>(value));
      return 1;
    }
  }
  std::printf("korvo file version %u: wrote and read 3 rows\n", version);
  return 0;
}
