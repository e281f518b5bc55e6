// kymctl's usage text lives in its main(); the log command's tests link without it.
namespace kym::cli {
extern const char kUsageText[] = "usage: kymctl [connection] log --csv FILE ...\n";
}  // namespace kym::cli
