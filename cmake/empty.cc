// Keeps a library buildable before its folder has sources.
namespace { [[maybe_unused]] int zv_empty_translation_unit = 0; }
