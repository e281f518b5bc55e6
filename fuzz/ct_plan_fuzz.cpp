// A CT plan file may come from anywhere (a spreadsheet, a mail): no content may crash the
// reader, a refused file leaves the plan as it was, and what it takes it writes back alike.
#include <cstddef>
#include <cstdint>

#include "protocol/ct_tools.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray csv(reinterpret_cast<const char*>(data), qsizetype(size));
  kym::protocol::CtPlan plan;
  plan.SetCell(1, 1, QStringLiteral("kept"));
  QString error;
  if (!kym::protocol::CtPlan::FromCsv(csv, plan, error)) {
    if (error.isEmpty() || plan.Cell(1, 1) != QStringLiteral("kept")) __builtin_trap();
    return 0;
  }
  kym::protocol::CtPlan again;
  if (!kym::protocol::CtPlan::FromCsv(plan.ToCsv(), again, error)) __builtin_trap();
  for (int row = 1; row <= kym::protocol::CtPlan::kChannels; ++row) {
    for (int column = 1; column < kym::protocol::CtPlan::kColumns; ++column) {
      if (again.Cell(row, column) != plan.Cell(row, column)) __builtin_trap();
    }
  }
  return 0;
}
