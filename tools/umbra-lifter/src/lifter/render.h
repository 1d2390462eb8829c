// Operand, address and condition rendering: small pieces of C text over
// `CpuState *c` for one operand of a decoded instruction. Every renderer gives
// std::nullopt for an operand it does not support.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "decode/decoder.h"

namespace umbra {

// Width in bits (8, 16, 32, ...) of operand i.
std::optional<unsigned> operand_width(const Instruction& insn, int i);

// "c->eax", "r8_hi(c->ecx)", ... for the 24 general registers.
std::optional<std::string> register_read(Reg reg);
// "c->eax = (uint32_t)(V)", "w8_lo(&c->ecx, (uint8_t)(V))", ... (no indent, no ';').
std::optional<std::string> register_write(Reg reg, const std::string& value);

// "(uint32_t)(...)" of the memory operand's effective address.
std::optional<std::string> address_expr(const Instruction& insn);

std::optional<std::string> read_operand(const Instruction& insn, int i, unsigned width);
// Statement text, no indentation, no semicolon.
std::optional<std::string> write_operand(const Instruction& insn, int i, unsigned width,
                                         const std::string& value);

// C condition of a Jcc / SETcc / CMOVcc mnemonic; nullptr for any other mnemonic.
const char* condition_expr(Mnemonic m);

// Numeric value of an immediate operand kind (8, 16, 32 bits, sign-extended 8->16
// and 8->32); none for every other kind.
std::optional<uint32_t> immediate_value(OpKind kind, uint32_t raw);

// "0xFFu", "0xFFFFu", "0xFFFFFFFFu" for 8, 16 and every other width.
const char* width_mask(unsigned width);

}  // namespace umbra
