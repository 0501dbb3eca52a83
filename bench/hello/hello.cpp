// The smallest C++ program linked as C++ programs are: the yardstick for the cost of
// starting the quilmime command before it does any work.
#include <iostream>

int main() {
  std::cout << "hello, world\n";
  return 0;
}
