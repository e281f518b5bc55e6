#include "module_rig.h"
class TestWiFlyEngine : public QObject {
  Q_OBJECT
 private slots:
  void Placeholder() {}
};
QTEST_GUILESS_MAIN(TestWiFlyEngine)
#include "test_wifly_engine.moc"
