// A library that is no plug-in at all.
extern "C" int quillmoorPlainLibraryValue()
{
    return 42;
}
