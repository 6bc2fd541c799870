// What the keyer has heard from the clipboard's owners, and which of their
// texts a tick gets to see. Plain bookkeeping, fed by the X clipboard and by
// the virtual one alike, so the rules below hold in both.
//
// - Each owner's text is seen once, in the order the owners came, whether or
//   not that owner still holds the clipboard (or still exists) at the tick.
// - A text left on the clipboard (one the keyer did not take) is seen again
//   at every tick for as long as it is the clipboard's content.
// - A clipboard manager putting back a command the keyer took is not seen.
//   The keyer empties the clipboard by holding it itself with nothing in it;
//   a manager notices, asks the keyer for the content, gets nothing, and puts
//   a text of its history back. An owner's text is such a put-back when
//     1. it took the clipboard from the keyer's empty holding, or from no owner;
//     2. its program has asked the keyer for the content while the keyer held
//        the clipboard empty (programs that watch the clipboard do; a logger
//        setting it does not, except under Wine, which copies every X
//        clipboard into the Windows one);
//     3. and either its text is a command the keyer took from another
//        program, or it is the very command the keyer has just taken and it
//        came within kPutBackMs of the emptying (a manager that itself gave
//        the command, as when the keyer starts while it holds one).
//   So the logger sending the same command again is heard again: a logger
//   run afresh for each command never reads the clipboard, and one that
//   does (under Wine) is the program the command came from. Only its sending
//   the command just taken once more within kPutBackMs is lost. Programs are
//   known by their process id where the X server tells it: an X client id is
//   handed out again as soon as its client has gone, so a new sender would
//   inherit an old reader's history.
// - A command that is harmless carried out twice (an abort) is never taken
//   for a put-back: missing one is not harmless. Such a put-back is seen once
//   and left on the clipboard, so the manager has nothing to put back again.
// - A text whose owner took the clipboard before the keyer started (a
//   manager's copy of the last command after a restart, an old copy) is
//   never seen; TakeTextBeforeStart tells it once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace zor {

class ClipboardOffers {
public:
    // A program: its process id, or else kXClient | its X client's id (the
    // owner window's id less its per-client bits); the virtual clipboard
    // numbers its programs itself.
    using Client = uint64_t;
    static constexpr Client kXClient = Client{1} << 32;
    using Id = uint64_t;

    // Longer than parcellite's half-second look at the clipboard, shorter
    // than an operator sending a command again on purpose.
    static constexpr int64_t kPutBackMs = 750;

    // A program took the clipboard at nowMs; its text is still to come.
    Id NewOwner(Client client, int64_t nowMs);
    // The owner found there at start; Dated tells whether it took the
    // clipboard before the keyer started. Its text is not seen until then.
    Id OwnerAtStart(Client client, int64_t nowMs);
    void Dated(Id offer, bool beforeStart);
    // The program behind offer's owner, once known.
    void OwnedBy(Id offer, Client client);
    // The keyer's own empty holding took effect.
    void KeyerOwns(int64_t nowMs);
    // Nobody holds the clipboard any more.
    void NoOwner(int64_t nowMs);
    // Whether the keyer holds the clipboard (empty) now.
    bool KeyerHolds() const { return holder_ == Holder::Keyer; }
    // A program asked the keyer for the content while the keyer held it.
    void AskedBy(Client client);

    // The text (Windows-1252) the owner of offer gave. Only the first
    // answer of an offer counts.
    void Answered(Id offer, std::string text);
    // No text will come for offer.
    void NoText(Id offer);
    // Whether an answer for offer is still of use.
    bool Wanted(Id offer) const;

    // What a tick sees: the oldest text not yet seen, or the text still left
    // on the clipboard; "" when there is none.
    std::string Read();
    // Whether Read now would give a text it has not given yet, or pass one
    // over as from before the start: the text left on the clipboard, given
    // already, is no news.
    bool HasNews() const;
    // The text the last Read gave was taken; harmlessAgain: carrying it out
    // twice does no harm (an abort). True when it is still the clipboard's
    // content (or the clipboard has no owner), so the keyer is to hold the
    // clipboard empty now; false when another text has replaced it since,
    // which must be left alone, or when it is a manager's put-back. Without a
    // Read before it, every text there is goes, and true unless the keyer
    // holds the clipboard.
    bool Take(bool harmlessAgain = false);

    // The text an owner from before the start held, once, after a Read
    // passed it over; "" when there is none (left).
    std::string TakeTextBeforeStart();

    // Forgets everything (the X server has gone).
    void Clear();

private:
    enum class Holder { Unknown, Program, Keyer, Nobody };
    enum class State { Waiting, Text, Done };
    struct Offer {
        Id id = 0;
        Client client = 0;
        bool afterEmpty = false;  // took the clipboard from the keyer's holding or from no owner
        int64_t sinceEmptyMs = 0;  // then: how long after the clipboard became empty
        bool current = true;      // still the clipboard's owner
        bool seen = false;        // a tick has seen its text
        bool dated = true;        // known whether it took the clipboard before the start
        bool beforeStart = false;
        bool putBack = false;     // seen though a put-back (harmless again)
        State state = State::Waiting;
        std::string text;
    };
    // A command taken, and the program it first came from.
    struct Taken {
        std::string text;
        Client from = 0;
        bool harmlessAgain = false;
    };

    Offer* Find(Id offer);
    const Offer* Find(Id offer) const;
    void Leave();  // the current owner is current no more
    const Taken* PutBackOf(const Offer& offer) const;
    bool IsReader(Client client) const;
    const Taken* FindTaken(const std::string& text) const;

    std::deque<Offer> offers_;  // in the order the owners came
    Holder holder_ = Holder::Unknown;
    int64_t emptySinceMs_ = 0;
    Id next_ = 1;
    Id handed_ = 0;  // what the last Read gave, 0 for nothing
    std::string beforeStart_;  // passed over, not yet told

    std::deque<Taken> taken_;      // the latest few, newest last
    std::vector<Client> readers_;  // the latest few, oldest first
};

}  // namespace zor
