/*
 * Maps the platform layer's optional results onto plain values: 0 for a size, an empty name for a
 * temporary file.
 */
#include "engine/WinApi.h"

#include "platform/files.h"

int WinApi::FileSizeOf(const std::string& Path)
{
    const std::uint64_t size = static_cast<std::uint64_t>(Files::EntrySize(Path).value_or(0));
    // A 3 GiB file (0xC0000000 bytes) keeps its low 32 bits and comes back as a negative int.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(size));
}

std::string WinApi::MakeTempName(const std::string& Folder, const std::string& Prefix)
{
    return Files::CreateTempFile(Folder, Prefix).value_or("");
}

bool WinApi::IsKeyDown(std::uint16_t VirtualKey)
{
    return KeyState::TakeDown(VirtualKey);
}

void WinApi::NoteKeyDown(std::uint16_t VirtualKey)
{
    KeyState::NoteDown(VirtualKey);
}
