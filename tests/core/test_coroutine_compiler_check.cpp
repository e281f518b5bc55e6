// What the compiler does with temporaries around co_await. GCC 12 destroys a temporary
// built by a conditional expression inside an awaited call twice (seen as a double free of
// a key press's list under AddressSanitizer). The house rule that follows: a statement that
// awaits holds no ?:, && or ||; the value is named first. This test shows both forms, so a
// compiler change that breaks the named form, or fixes the other, is seen.
#include <qcoro/qcorotask.h>

#include <QTest>
#include <utility>

namespace {

int live = 0;

// Counts its own copies; no heap, so the faulty form corrupts nothing but the count.
struct Counted {
  Counted() { ++live; }
  Counted(const Counted&) { ++live; }
  Counted(Counted&&) noexcept { ++live; }
  ~Counted() { --live; }
};

Counted Make() { return {}; }

QCoro::Task<> Take(Counted) { co_return; }

QCoro::Task<> NamedFirst(bool which) {
  Counted arg = which ? Make() : Make();
  co_await Take(std::move(arg));
}

QCoro::Task<> PlainTemporary() { co_await Take(Make()); }

QCoro::Task<> ConditionalInsideTheAwait(bool which) { co_await Take(which ? Make() : Make()); }

}  // namespace

class CoroutineCompilerCheck : public QObject {
  Q_OBJECT
 private slots:
  void TemporariesAreDestroyedOnce();
};

void CoroutineCompilerCheck::TemporariesAreDestroyedOnce() {
  live = 0;
  { auto t = NamedFirst(true); }
  QCOMPARE(live, 0);
  { auto t = PlainTemporary(); }
  QCOMPARE(live, 0);
  { auto t = ConditionalInsideTheAwait(true); }
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
  QEXPECT_FAIL("", "GCC 12 destroys a ?: temporary inside co_await twice", Continue);
#endif
  QCOMPARE(live, 0);
}

QTEST_GUILESS_MAIN(CoroutineCompilerCheck)
#include "test_coroutine_compiler_check.moc"
