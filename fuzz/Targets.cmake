# Every fuzz target, once: its name, the folder of its inputs below fuzz/seeds, its sources below fuzz/
# and the libraries it drives. The includer names the function that makes each one in VELMORA_FUZZ_RULE:
# fuzz/CMakeLists.txt builds libFuzzer targets (clang), tests/fuzz replays the inputs in the test build.
# Inputs that once crashed a target go into fuzz/crashes/<the same folder>, where they are replayed too.
set(VELMORA_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

macro(velmora_fuzz_target name)
  cmake_language(CALL ${VELMORA_FUZZ_RULE} ${name} ${ARGN})
endmacro()

velmora_fuzz_target(serializer_read INPUTS serializer SOURCES SerializerReadFuzz.cpp DEPS velmora_foundation)
velmora_fuzz_target(script_parser INPUTS script_parser SOURCES ScriptParserFuzz.cpp DEPS velmora_script)
velmora_fuzz_target(expression INPUTS expression SOURCES ExpressionFuzz.cpp DEPS velmora_script)
velmora_fuzz_target(pack_index INPUTS pack_index SOURCES PackIndexFuzz.cpp DEPS velmora_foundation)
velmora_fuzz_target(sound_reader INPUTS sound SOURCES SoundReaderFuzz.cpp DEPS velmora_media)
velmora_fuzz_target(lua_unpersist INPUTS lua_unpersist SOURCES LuaUnpersistFuzz.cpp DEPS velmora_lua)
velmora_fuzz_target(image_loaders INPUTS images SOURCES ImageLoadersFuzz.cpp DEPS velmora_graphics)
velmora_fuzz_target(http_request INPUTS http_request SOURCES HttpRequestFuzz.cpp DEPS velmora_net velmora_script)
velmora_fuzz_target(http_response INPUTS http_response SOURCES HttpResponseFuzz.cpp
                    DEPS velmora_net velmora_script)
# The font readers start from the seeds of fuzz/make_font_seeds.py (fuzz/seeds/rft, fuzz/seeds/font_cache_index).
velmora_fuzz_target(rendered_font INPUTS rft SOURCES RenderedFontFuzz.cpp DEPS velmora_text velmora_graphics)
velmora_fuzz_target(font_cache_index INPUTS font_cache_index SOURCES FontCacheIndexFuzz.cpp
                    DEPS velmora_text velmora_graphics)
# The vertical forms of a font's substitution table (seeds from fuzz/make_font_seeds.py).
velmora_fuzz_target(vertical_forms INPUTS vertical_forms SOURCES VerticalFormsFuzz.cpp DEPS velmora_text)
velmora_fuzz_target(mja INPUTS mja SOURCES MjaFuzz.cpp DEPS velmora_media)
velmora_fuzz_target(theora INPUTS theora SOURCES TheoraFuzz.cpp DEPS velmora_media)
velmora_fuzz_target(save_reader INPUTS save_reader SOURCES SaveReaderFuzz.cpp DEPS velmora_save velmora_script)
# The pack content check: valid text in every encoding the engine reads is never noise (seeds from
# fuzz/make_text_seeds.py).
velmora_fuzz_target(content_check INPUTS content_check SOURCES ContentCheckFuzz.cpp DEPS velmora_foundation)
