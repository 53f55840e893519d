// Leaks one block from a function of ours and exits. Run under the leak
// check the window tests hand the program, it must be reported: the list of
// the toolkit's leftovers may hide the toolkit's blocks, never ours.

namespace {

char *volatile held = nullptr;

[[gnu::noinline]] void LeakFromOurOwnCode() {
  held = new char[48];
  held = nullptr;
}

}  // namespace

int main() {
  LeakFromOurOwnCode();
  return 0;
}
