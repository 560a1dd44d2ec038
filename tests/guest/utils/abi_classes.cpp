// Guest classes whose virtual tables the C++ ABI analyser's test looks for.
// Built without RTTI, a table is two zero header words (offset to top, no type
// information) followed by the addresses of the virtual functions: the layout
// of the GCC 2.98 tables the analyser is written for.

struct shape {
    virtual int area() const;
    virtual int sides() const;
    virtual void scale(int factor);
    int size = 1;
};

int shape::area() const {
    return size * size;
}
int shape::sides() const {
    return 4;
}
void shape::scale(int factor) {
    size *= factor;
}

struct circle : shape {
    int area() const override;
    virtual int radius() const;
};

int circle::area() const {
    return 3 * size * size;
}
int circle::radius() const {
    return size;
}

extern "C" void _start() {}
