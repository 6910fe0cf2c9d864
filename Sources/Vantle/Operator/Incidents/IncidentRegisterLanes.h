#pragma once

// The lanes of the credential incident register: its reads for the tool, and the three lanes that
// write it, each after one device-owner approval. They share the credential lanes' stdin read,
// salt keeper and approval (CredentialRegisterLaneSupport.h).

#include <string>
#include <string_view>
#include <vector>

namespace vantle::CredentialRegisterLane {

// The register's reads (`incident list|show|status` and a ceremony's preview, `incident plan
// <file>`), given as the words of an incident command after the flag: the tool's documents and
// statuses, nobody asked; 64 a grammar error or a command that is not a read, 65 an unknown
// incident or a ceremony refused, 1 failed.
inline constexpr std::string_view incidentReadFlag = "--incident-read";
int read(const std::vector<std::string>& arguments);

// The three lanes that write the credential incident register, each after one device-owner
// approval whose reason says what is about to be recorded, and only after every check of its
// input: nothing is written before it. Their errors are the error document of the sentence cut
// to 1000 characters.
inline constexpr std::string_view incidentMutateFlag = "--incident-mutate";
inline constexpr std::string_view incidentPlanFlag = "--incident-plan";
inline constexpr std::string_view incidentCeremonyFlag = "--incident-ceremony";

// One change (open, remediate, superseded, revoked, resolve), given as the words of an incident
// command after the flag; a superseded change reads the replacement value from stdin, and only
// its fingerprint is kept. Prints the incident as it now stands. 0 recorded, 1 failed, 64 a
// grammar error or a command that is not a change.
int mutate(const std::vector<std::string>& arguments);
// The open-only plan document on stdin, every row opened under one approval; words after the
// flag are ignored. 0 every row opened, 2 some row failed, 65 refused whole, 1 failed.
int applyPlan(const std::vector<std::string>& arguments);
// The ceremony at `--file <path>` with the `--digest` the person previewed; the values envelope
// of its superseded rows on stdin. The person reads the whole ceremony in the review window and
// then approves once. 0 every row recorded, 4 some row failed, 2 cancelled at the review, 65
// refused whole, 1 failed.
int applyCeremony(const std::vector<std::string>& arguments);

}  // namespace vantle::CredentialRegisterLane
