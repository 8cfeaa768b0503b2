// Reads back what Windows itself takes from a program file, one "key=value" line each in
// UTF-8: the version strings and the fixed version numbers as Explorer's properties show
// them, and the manifest as the loader parses it (its settings and the assemblies it binds).
// Usage: program_info FILE.exe. Exit status 1 when the file has no version information or
// no manifest the system accepts.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

void print(const std::string& key, const wchar_t* value) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, value, -1, nullptr, 0, nullptr, nullptr);
  std::string text(size > 0 ? size_t(size) : 1, '\0');
  if (size > 0) WideCharToMultiByte(CP_UTF8, 0, value, -1, text.data(), size, nullptr, nullptr);
  std::printf("%s=%s\n", key.c_str(), text.c_str());
}

std::wstring dotted(DWORD high, DWORD low) {
  return std::to_wstring(HIWORD(high)) + L"." + std::to_wstring(LOWORD(high)) + L"." +
         std::to_wstring(HIWORD(low)) + L"." + std::to_wstring(LOWORD(low));
}

bool printVersionInformation(const wchar_t* file) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file, &ignored);
  if (!size) return false;
  std::vector<char> block(size);
  if (!GetFileVersionInfoW(file, 0, size, block.data())) return false;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
      length < sizeof *fixed || fixed->dwSignature != 0xFEEF04BD)
    return false;
  print("FixedFileVersion", dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS).c_str());
  print("FixedProductVersion",
        dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS).c_str());
  // The strings of the first language the file declares, found as Explorer finds them.
  struct Translation {
    WORD language, codePage;
  }* translation = nullptr;
  if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translation), &length) ||
      length < sizeof *translation)
    return false;
  wchar_t prefix[64];
  swprintf(prefix, 64, L"\\StringFileInfo\\%04x%04x\\", translation->language,
           translation->codePage);
  for (const wchar_t* name :
       {L"CompanyName", L"FileDescription", L"FileVersion", L"InternalName", L"LegalCopyright",
        L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
    wchar_t* value = nullptr;
    const std::wstring path = prefix + std::wstring(name);
    if (VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) &&
        value) {
      const std::wstring key(name);
      print(std::string(key.begin(), key.end()), value);
    }
  }
  return true;
}

bool printManifest(const wchar_t* file) {
  ACTCTXW request = {};
  request.cbSize = sizeof request;
  request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  request.lpSource = file;
  request.lpResourceName = MAKEINTRESOURCEW(1);
  const HANDLE context = CreateActCtxW(&request);
  if (context == INVALID_HANDLE_VALUE) {
    std::printf("manifest=rejected (error %lu)\n", GetLastError());
    return false;
  }
  struct Setting {
    const wchar_t* space;
    const wchar_t* name;
  };
  const Setting settings[] = {
      {L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"longPathAware"},
      {L"http://schemas.microsoft.com/SMI/2019/WindowsSettings", L"activeCodePage"},
      {L"http://schemas.microsoft.com/SMI/2005/WindowsSettings", L"dpiAware"},
      {L"http://schemas.microsoft.com/SMI/2016/WindowsSettings", L"dpiAwareness"},
  };
  for (const Setting& setting : settings) {
    wchar_t value[256] = L"";
    SIZE_T written = 0;
    if (QueryActCtxSettingsW(0, context, setting.space, setting.name, value, 256, &written)) {
      const std::wstring key(setting.name);
      print("manifest." + std::string(key.begin(), key.end()), value);
    }
  }
  // Every assembly the context binds, the program's own first, by its encoded identity.
  // The answers carry their strings after the structure: asked once for the size.
  SIZE_T size = 0;
  QueryActCtxW(0, context, nullptr, ActivationContextDetailedInformation, nullptr, 0, &size);
  std::vector<char> information(size + sizeof(ACTIVATION_CONTEXT_DETAILED_INFORMATION));
  auto* details = reinterpret_cast<ACTIVATION_CONTEXT_DETAILED_INFORMATION*>(information.data());
  if (QueryActCtxW(0, context, nullptr, ActivationContextDetailedInformation, details,
                   information.size(), nullptr)) {
    for (DWORD index = 1; index <= details->ulAssemblyCount; ++index) {
      SIZE_T needed = 0;
      QueryActCtxW(0, context, &index, AssemblyDetailedInformationInActivationContext, nullptr, 0,
                   &needed);
      std::vector<char> buffer(needed + sizeof(ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION));
      auto* assembly =
          reinterpret_cast<ACTIVATION_CONTEXT_ASSEMBLY_DETAILED_INFORMATION*>(buffer.data());
      if (QueryActCtxW(0, context, &index, AssemblyDetailedInformationInActivationContext, assembly,
                       buffer.size(), nullptr) &&
          assembly->lpAssemblyEncodedAssemblyIdentity)
        print("manifest.assembly", assembly->lpAssemblyEncodedAssemblyIdentity);
    }
  }
  ReleaseActCtx(context);
  return true;
}

}  // namespace

int main() {
  int count = 0;
  wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments || count != 2) return 2;
  // Lines end in LF alone, whatever reads them.
  _setmode(_fileno(stdout), _O_BINARY);
  bool found = printVersionInformation(arguments[1]);
  if (!found) std::printf("version=none\n");
  found = printManifest(arguments[1]) && found;
  std::fflush(stdout);
  return found ? 0 : 1;
}
