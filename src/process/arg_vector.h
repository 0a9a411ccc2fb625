// SPDX-License-Identifier: MIT
// The argument vector being built by the parser: pointers into the working
// copy of the line until the arguments are adopted as heap strings.
#pragma once

namespace rzd {

struct ArgVector {
    char **slots = nullptr;
    unsigned int capacity = 0; // slots allocated; always above count + 4
    int count = 0;

    // Allocates the first 10 zeroed slots. False when memory runs out.
    bool Init();
    // Appends an argument, growing by half the capacity once the count
    // reaches capacity - 4. False when growth fails: slots are then released
    // and null.
    bool Push(char *argument);
    // Takes the last argument off the end; its text stays where it is.
    void Drop(int n = 1);
    char *Last(int fromEnd = 0) const { return slots[count - 1 - fromEnd]; }
};

} // namespace rzd
