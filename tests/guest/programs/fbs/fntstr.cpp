// A font store library for the font and bitmap server's table search: a small font class
// hierarchy whose bitmap font class has its own virtual table. The library exports two of
// that class's virtual functions (51, 52: what the oldest systems' servers search the code
// for) and the table itself (97). Built without RTTI, so a table is two zero words and then
// the function addresses.

class CFont {
public:
    virtual ~CFont();
    virtual int TypeUid() const;
    virtual int HeightInPixels() const;
    virtual int AscentInPixels() const;
    int iHeight = 10;
};

class CBitmapFont : public CFont {
public:
    ~CBitmapFont() override;
    int TypeUid() const override;
    int HeightInPixels() const override;
    virtual int BitmapEncoding() const;
    virtual int GlyphCount() const;
    int iGlyphs = 96;
};

CFont::~CFont() {}
int CFont::TypeUid() const { return 0x10005000; }
int CFont::HeightInPixels() const { return iHeight; }
int CFont::AscentInPixels() const { return iHeight - 2; }

CBitmapFont::~CBitmapFont() {}
int CBitmapFont::TypeUid() const { return 0x10005001; }
int CBitmapFont::HeightInPixels() const { return iHeight + 1; }
int CBitmapFont::BitmapEncoding() const { return 1; }
int CBitmapFont::GlyphCount() const { return iGlyphs; }

// The deleting destructors call operator delete; this library never frees.
void operator delete(void *, unsigned int) {}
void operator delete(void *) {}

extern "C" int _start() { return 0; }
