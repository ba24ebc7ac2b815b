// A show on the installed program folder with one virtual DeckLink board.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/shell/tests/ShowPlaySupport.h"
#include "platform/devices/decklink/DeckLinkBoards.h"

namespace shelltest {

// The program folder is the installed one (its shipped presets are read from
// there), and one virtual board that shows 1080p25 is described before the
// plug-ins load: what it is given goes to its record, and, when asked for,
// the picture it shows to a file.
class BoardShow : public ShowPlay {
protected:
    void SetUpBoard(const char* name, bool withPicture) {
        const char* bin = std::getenv("HALVEX_BIN_DIR");
        ASSERT_NE(bin, nullptr);
        prog = bin;
        record = tmp / "board.rec";
        const fs::path boards = tmp / "boards.txt";
        std::ofstream description(boards);
        description << "name=" << name << " | modes=1080p25 | record=" << record.string();
        if (withPicture) {
            picture = tmp / "board.picture";
            description << " | picture=" << picture.string();
        }
        description << "\n";
        ::setenv(hx::decklink::kBoardsVariable, boards.c_str(), 1);
    }
    void TearDown() override {
        ShowPlay::TearDown();
        ::unsetenv(hx::decklink::kBoardsVariable);
    }

    // The board's record lines that start with prefix, from line `from` on.
    std::vector<std::string> Recorded(const std::string& prefix, size_t from = 0) const {
        return hx::decklink::ReadBoardRecord(record.string(), prefix, from);
    }
    size_t RecordSize() const { return hx::decklink::ReadBoardRecord(record.string()).size(); }

    fs::path record, picture;
};

}  // namespace shelltest
