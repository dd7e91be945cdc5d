#pragma once
// The C++ blocks of docs/COMPONENTS.md, compiled into sheet_blocks.cpp (made by CMakeLists.txt
// from the sheet): each block but the first is the body of a method of a window.
#include <QWidget>

#include <memory>
#include <vector>

struct SheetBlock {
    const char* name;   // the test's name: the block's number and its heading
    const char* where;  // "docs/COMPONENTS.md:<line of its first line>"
    bool run;           // false: compiled only
    void (*body)(QWidget& window);
};

// The window every block runs in (`this` of the blocks).
std::unique_ptr<QWidget> make_sheet_window();
// Every block after the first, in the sheet's order.
const std::vector<SheetBlock>& sheet_blocks();
