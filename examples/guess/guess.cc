// Guess: a number-guessing door. The caller has seven tries to find a number from 1 to
// 100 and is told "higher" or "lower" after each; P pages the sysop, who can open a
// chat with F1 at any moment, after which the door asks again.

#include <zorvan/doorkit.h>

#include <cstdint>
#include <string>

namespace {

constexpr int32_t kLowest = 1;
constexpr int32_t kHighest = 100;
constexpr int kTries = 7;
constexpr uint8_t kGuessLength = 3;

using doorkit::IntToText;

// Waits for Enter or space with the kit's pause prompt, then ends the line.
void Pause() {
  doorkit::WriteCoded(std::string(1, doorkit::kPause));
  doorkit::WriteCodedLn("");
}

void ShowTitle() {
  doorkit::WriteCodedLn("@CLS@@X1F Guess the Number @X07");
  doorkit::WriteCodedLn("");
  doorkit::WriteCodedLn("Hello, @X0E" + doorkit::UserName() + "@X07.");
  doorkit::WriteCodedLn("I am thinking of a number from @X0F" + IntToText(kLowest) +
                        "@X07 to @X0F" + IntToText(kHighest) + "@X07. You have @X0F" +
                        IntToText(kTries) + "@X07 tries.");
  doorkit::WriteCodedLn("Type @X0BP@X07 to page the sysop. You have @X0F" +
                        IntToText(doorkit::TimeLeft() / 60) + "@X07 minutes left.");
  doorkit::WriteCodedLn("");
}

// The moment the caller ends the pause is as good a seed as any: spread it over the range.
int32_t PickNumber() {
  const uint32_t mixed = doorkit::Ticks() * 2654435761u;
  return kLowest + static_cast<int32_t>((mixed >> 16) % (kHighest - kLowest + 1));
}

enum class Guess { kAgain, kCounted };

// One prompt and its answer. kAgain when no guess was made: the sysop broke in, the
// caller paged, or the answer was no number in the range.
Guess AskOnce(int attempt, int32_t number, bool& found) {
  doorkit::WriteCoded("Guess @X0F" + IntToText(attempt) + "@X07 of " + IntToText(kTries) +
                      "@X03: @X0F");
  const std::string line = doorkit::ReadLine(kGuessLength);
  doorkit::WriteCoded("@X07");
  if (doorkit::SysopBreak()) {
    doorkit::WriteCodedLn("");  // a chat or a macro cut the line short
    return Guess::kAgain;
  }
  if (doorkit::UpperCase(line) == "P") {
    doorkit::PageSysop();
    doorkit::WriteCodedLn("@X0EThe sysop has been paged.@X07");
    return Guess::kAgain;
  }
  const int32_t guess = doorkit::TextToIntOrZero(line);
  if (guess < kLowest || guess > kHighest) {
    doorkit::WriteCodedLn("@X0CA number from " + IntToText(kLowest) + " to " + IntToText(kHighest) +
                          ", please.@X07");
    return Guess::kAgain;
  }
  found = guess == number;
  if (!found)
    doorkit::WriteCodedLn((guess < number ? "@X09Higher than " : "@X0DLower than ") +
                          IntToText(guess) + ".@X07");
  return Guess::kCounted;
}

void Play() {
  const int32_t number = PickNumber();
  bool found = false;
  int tries = 0;
  while (tries < kTries && !found) {
    if (AskOnce(tries + 1, number, found) == Guess::kCounted) ++tries;
  }
  if (found)
    doorkit::WriteCodedLn("@X0AYou got it in " + IntToText(tries) + " tries!@X07");
  else
    doorkit::WriteCodedLn("@X0CNo more tries: the number was " + IntToText(number) + ".@X07");
}

}  // namespace

int main(int argc, char** argv) {
  doorkit::CallStart(argc, argv);
  ShowTitle();
  Pause();
  Play();
  Pause();
  doorkit::CallEnd();
}
