// The network compiled into the engine: the assembler copies the file named by VIREO_EVALFILE_PATH (the
// build passes nets/vireo.nnue, or the file given with "make EVALFILE=<file>") into read-only data.
#include <cstddef>

#ifndef VIREO_EVALFILE_PATH
#error "VIREO_EVALFILE_PATH must name the network file to embed"
#endif

// COFF assemblers know no section stack: there the data section is left for .text, where the compiler
// resumes anyway.
#if defined(_WIN32)
#define VIREO_NNUE_ENTER ".section .rdata,\"dr\"\n"
#define VIREO_NNUE_LEAVE ".text\n"
#elif defined(__wasm__)
// A WebAssembly object keeps each data symbol in a section of its own, which needs its size.
#define VIREO_NNUE_ENTER ".section .rodata.vireo_nnue,\"\",@\n"
#define VIREO_NNUE_LEAVE ".size vireo_nnue_begin, vireo_nnue_end - vireo_nnue_begin\n.text\n"
#else
#define VIREO_NNUE_ENTER ".pushsection .rodata\n"
#define VIREO_NNUE_LEAVE ".popsection\n"
#endif

asm(VIREO_NNUE_ENTER
    ".balign 64\n"
    ".globl vireo_nnue_begin\n"
    "vireo_nnue_begin:\n"
    ".incbin \"" VIREO_EVALFILE_PATH "\"\n"
    ".globl vireo_nnue_end\n"
    "vireo_nnue_end:\n" VIREO_NNUE_LEAVE);

extern "C" const unsigned char vireo_nnue_begin[];
extern "C" const unsigned char vireo_nnue_end[];

const unsigned char* nnue_embedded_data() { return vireo_nnue_begin; }
size_t nnue_embedded_size() { return size_t(vireo_nnue_end - vireo_nnue_begin); }
