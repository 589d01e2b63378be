// The play step over scripted frame timelines.
#include "game/play.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace game {
namespace {

// One frame of a timeline: the keys held, this frame's random opponent hand,
// and what the step must decide.
struct Frame {
  std::string keys;  // any of "E123": Esc and the main-row digits held
  int opponent;
  Show show;
  // 0 is idle, 1 to 9 a held throw numbered 1 + 3 * player + opponent, with rock 0, scissors 1 and
  // paper 2, and 10 to 18 the result of that throw, 9 higher. Scissors against paper is 1 + 3 + 2
  // = 6, and its result is 15.
  PlayState shown;
  int clip;  // a SoundSlot or -1
  bool quit = false;
};

FrameKeys Keys(const std::string& held) {
  FrameKeys k;
  k.escape = held.find('E') != std::string::npos;
  // digits[0] stands for key 1, so a digit's index is also the player's hand number.
  for (int d = 0; d < 3; ++d) k.digits[d] = held.find(char('1' + d)) != std::string::npos;
  return k;
}

struct Timeline {
  const char* name;
  std::vector<Frame> frames;
  Scoreboard final_score;
};

constexpr Show N = Show::kNothing, H = Show::kThrowPictures, R = Show::kResultLines;

// A clip is expected only on the frame where the digits are released, and the result lines only
// from the frame after it.
const Timeline kTimelines[] = {
    {"OneFrameTapOfOneResolvesOnTheNextFrame",
     {{"", 0, N, 0, -1},
      {"1", 1, H, 2, -1},
      {"", 2, H, 2, kWinRock},  // the release frame still shows the held hands
      {"", 0, R, 11, -1}},
     {1, 0, 0}},
    {"TwoAndThreeTogetherThrowScissors",
     {{"23", 2, H, 6, -1}, {"", 0, H, 6, kWinScissors}, {"", 0, R, 15, -1}},
     {1, 0, 0}},
    {"OneWithAnythingThrowsRock",
     {{"123", 0, H, 1, -1}, {"13", 1, H, 2, -1}, {"12", 2, H, 3, -1}, {"", 1, H, 3, kLoseRock}},
     {0, 0, 1}},
    {"OpponentIsRedrawnEveryHeldFrameAndTheLastOneCounts",
     {{"2", 0, H, 4, -1}, {"2", 1, H, 5, -1}, {"2", 2, H, 6, -1}, {"", 0, H, 6, kWinScissors}},
     {1, 0, 0}},
    {"ChangingFromOneToThreeWithoutReleaseResolvesAsPaper",
     {{"1", 0, H, 1, -1}, {"13", 0, H, 1, -1}, {"3", 2, H, 9, -1}, {"", 1, H, 9, kDrawPaper}},
     {0, 1, 0}},
    {"EscHeldDuringAThrowIsIgnoredAndHonouredOnTheFirstResultFrame",
     {{"E", 0, N, 0, -1},
      {"E2", 1, H, 5, -1},
      {"E", 0, H, 5, kDrawScissors},
      {"E", 2, R, 14, -1, true}},
     {0, 1, 0}},
    {"DigitOnAResultScreenStartsTheNextThrowWithoutResultLines",
     {{"3", 1, H, 8, -1},
      {"", 0, H, 8, kLosePaper},
      {"", 0, R, 17, -1},
      {"1", 2, H, 3, -1},
      {"", 0, H, 3, kLoseRock},
      {"", 0, R, 12, -1}},
     {0, 0, 2}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in Timeline's namespace;
// without it a failing case would be printed as raw bytes.
void PrintTo(const Timeline& t, std::ostream* os) { *os << t.name; }

class PlayTimeline : public testing::TestWithParam<Timeline> {};

TEST_P(PlayTimeline, StepDecidesEachFrame) {
  const Timeline& t = GetParam();
  PlayState state = kIdle;
  Scoreboard score;
  for (size_t i = 0; i < t.frames.size(); ++i) {
    const Frame& f = t.frames[i];
    // The step updates state and score in place, so each frame starts from what the one before it
    // left.
    StepResult r = PlayStep(f.opponent, Keys(f.keys), state, score);
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_EQ(r.show, f.show);
    EXPECT_EQ(r.shown, f.shown);
    EXPECT_EQ(r.clip, f.clip);
    EXPECT_EQ(r.quit, f.quit);
  }
  EXPECT_EQ(score.wins, t.final_score.wins);
  EXPECT_EQ(score.draws, t.final_score.draws);
  EXPECT_EQ(score.losses, t.final_score.losses);
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique,
// which binds the name field of each timeline.
INSTANTIATE_TEST_SUITE_P(Timelines, PlayTimeline, testing::ValuesIn(kTimelines),
                         [](const auto& info) { return std::string(info.param.name); });

// Every throw state resolves with the clip and counter of its row, and after
// n throws the three counters add up to n.
TEST(PlayStep, EachThrowPlaysTheClipOfItsRowAndCountsOnce) {
  // Rows are the player's hand and columns the opponent's, in the order rock, scissors, paper, so
  // the result states 10 to 18 index it once 10 is taken off.
  const SoundSlot expected_clip[9] = {kDrawRock,     kWinRock,      kLoseRock,
                                      kLoseScissors, kDrawScissors, kWinScissors,
                                      kWinPaper,     kLosePaper,    kDrawPaper};
  PlayState state = kIdle;
  Scoreboard score;
  int throws = 0;
  for (int player = 0; player < 3; ++player) {
    for (int opponent = 0; opponent < 3; ++opponent) {
      FrameKeys held;
      held.digits[player] = true;
      PlayStep(opponent, held, state, score);
      ASSERT_EQ(state, 1 + 3 * player + opponent);
      // The release frame gets a different opponent hand from the held one. The state checked
      // below is still built from the held hand, so a step that used the late one would fail.
      StepResult r = PlayStep((opponent + 1) % 3, FrameKeys{}, state, score);
      ++throws;
      EXPECT_EQ(r.clip, expected_clip[state - 10]);
      EXPECT_EQ(state, 1 + 3 * player + opponent + 9);
      EXPECT_EQ(score.wins + score.draws + score.losses, throws);
    }
  }
  EXPECT_EQ(score.wins, 3);
  EXPECT_EQ(score.draws, 3);
  EXPECT_EQ(score.losses, 3);
}

TEST(PlayStep, IdleIgnoresEscAndShowsNothing) {
  PlayState state = kIdle;
  Scoreboard score;
  // With no digit held, the opponent's hand must not start a throw either.
  StepResult r = PlayStep(1, Keys("E"), state, score);
  EXPECT_EQ(r.show, Show::kNothing);
  EXPECT_FALSE(r.quit);
  EXPECT_EQ(state, kIdle);
}

TEST(ThrowTable, OutcomesFollowRockScissorsPaper) {
  for (const ThrowRow& row : kThrowTable) {
    int p = static_cast<int>(row.player), o = static_cast<int>(row.opponent);
    // The outcome is worked out from the hand numbers, independently of the row: each hand beats
    // the next one round the cycle, so paper (2) beats rock (0), as (2 + 1) % 3 is 0.
    Outcome expected = p == o             ? Outcome::kDraw
                       : (p + 1) % 3 == o ? Outcome::kWin  // rock beats scissors, ...
                                          : Outcome::kLose;
    EXPECT_EQ(row.outcome, expected) << p << " vs " << o;
  }
}

}  // namespace
}  // namespace game
