/*
 * Keeps a fixed list of preference names with a share level for each, and finds a category and key
 * on it whatever their ASCII letter case. The compiler turns the rows into an open-addressed hash.
 * A lookup folds and hashes its two names the same way, probes from the slot the hash gives, and
 * confirms a candidate by comparing both names in full. Hashing and comparing also work for names
 * held as UTF-8. Each hashing route must feed the hash the same four-unit words, or equal names
 * would get different hashes. The decoded list is built once, on first request.
 */
#include "tessel/json_store/share_level_table.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>

#include "tessel/foundation/case_mapping.h"
#include "tessel/foundation/unit_lanes.h"
#include "tessel/json_store/no_case_hash.h"

namespace tessel {
namespace prefs {
namespace {

// One row as the compiler sees it. The views point at string literals, so they own nothing and
// stay valid as long as the code is loaded. Being plain constant data is what lets the rows be
// hashed during compilation.
struct RawRow {
  std::string_view category;
  std::string_view key;
  // The answer a lookup gives; it takes no part in the hash.
  EShareLevel level;
};

// Grouped by level; within a group, each category's keys stand together.
// Two keys are spelt as the host spells them: "IntialPinLoc" and
// "VCBTimoutSeconds".
// clang-format off
constexpr RawRow kRows[] = {
  // Level 0.
  {"Application", "CID", kThisComputerOnly},
  {"Application", "RunCounterBX", kThisComputerOnly},
  {"Bugsplat", "Enabled", kThisComputerOnly},
  {"CameraDlg", "curPage", kThisComputerOnly},
  {"CameraDlg", "cx", kThisComputerOnly},
  {"CameraDlg", "cy", kThisComputerOnly},
  {"CameraDlg", "x", kThisComputerOnly},
  {"CameraDlg", "y", kThisComputerOnly},
  {"CameraDlg", "Expand", kThisComputerOnly},
  {"CameraDlg", "Minimized", kThisComputerOnly},
  {"CameraDlg", "show", kThisComputerOnly},
  {"CameraDlg", "sticky", kThisComputerOnly},
  {"ChooseColorDlg", "curPage", kThisComputerOnly},
  {"ChooseColorDlg", "cx", kThisComputerOnly},
  {"ChooseColorDlg", "cy", kThisComputerOnly},
  {"ChooseColorDlg", "x", kThisComputerOnly},
  {"ChooseColorDlg", "y", kThisComputerOnly},
  {"ChooseColorDlg", "Expand", kThisComputerOnly},
  {"ChooseColorDlg", "Minimized", kThisComputerOnly},
  {"ChooseColorDlg", "show", kThisComputerOnly},
  {"ChooseColorDlg", "sticky", kThisComputerOnly},
  {"Common", "AcceptedTerms", kThisComputerOnly},
  {"ComponentCreateDlg", "curPage", kThisComputerOnly},
  {"ComponentCreateDlg", "cx", kThisComputerOnly},
  {"ComponentCreateDlg", "cy", kThisComputerOnly},
  {"ComponentCreateDlg", "x", kThisComputerOnly},
  {"ComponentCreateDlg", "y", kThisComputerOnly},
  {"ComponentCreateDlg", "Expand", kThisComputerOnly},
  {"ComponentCreateDlg", "Minimized", kThisComputerOnly},
  {"ComponentCreateDlg", "Replace", kThisComputerOnly},
  {"ComponentCreateDlg", "show", kThisComputerOnly},
  {"ComponentCreateDlg", "sticky", kThisComputerOnly},
  {"File Locations", "Classifications", kThisComputerOnly},
  {"File Locations", "ComponentBrowser", kThisComputerOnly},
  {"File Locations", "ComponentBrowser1", kThisComputerOnly},
  {"File Locations", "ComponentBrowser2", kThisComputerOnly},
  {"File Locations", "Components", kThisComputerOnly},
  {"File Locations", "Images", kThisComputerOnly},
  {"File Locations", "ImportExport", kThisComputerOnly},
  {"File Locations", "Materials", kThisComputerOnly},
  {"File Locations", "MaterialsBrowser", kThisComputerOnly},
  {"File Locations", "MaterialsBrowser2", kThisComputerOnly},
  {"File Locations", "Models", kThisComputerOnly},
  {"File Locations", "Styles", kThisComputerOnly},
  {"File Locations", "StylesBrowser", kThisComputerOnly},
  {"File Locations", "StylesBrowser2", kThisComputerOnly},
  {"File Locations", "Templates", kThisComputerOnly},
  {"File Locations", "Textures", kThisComputerOnly},
  {"GlInitInformationDlg", "show", kThisComputerOnly},
  {"LibraryManagerDlg", "curPage", kThisComputerOnly},
  {"LibraryManagerDlg", "cx", kThisComputerOnly},
  {"LibraryManagerDlg", "cy", kThisComputerOnly},
  {"LibraryManagerDlg", "x", kThisComputerOnly},
  {"LibraryManagerDlg", "y", kThisComputerOnly},
  {"LibraryManagerDlg", "Expand", kThisComputerOnly},
  {"LibraryManagerDlg", "Minimized", kThisComputerOnly},
  {"LibraryManagerDlg", "show", kThisComputerOnly},
  {"LibraryManagerDlg", "sticky", kThisComputerOnly},
  {"MainFrame", "ResetImages", kThisComputerOnly},
  {"ModalEditMaterialDlg", "show", kThisComputerOnly},
  {"ModalEditMaterialDlg", "sticky", kThisComputerOnly},
  {"ModalEditMaterialDlg", "x", kThisComputerOnly},
  {"ModalEditMaterialDlg", "y", kThisComputerOnly},
  {"ModelInfoDlg", "curPage", kThisComputerOnly},
  {"ModelInfoDlg", "cx", kThisComputerOnly},
  {"ModelInfoDlg", "cy", kThisComputerOnly},
  {"ModelInfoDlg", "x", kThisComputerOnly},
  {"ModelInfoDlg", "y", kThisComputerOnly},
  {"ModelInfoDlg", "Expand", kThisComputerOnly},
  {"ModelInfoDlg", "Minimized", kThisComputerOnly},
  {"ModelInfoDlg", "show", kThisComputerOnly},
  {"ModelInfoDlg", "sticky", kThisComputerOnly},
  {"OrderedSet", "DetectEraseInIterator", kThisComputerOnly},
  {"Preferences", "AAMethod", kThisComputerOnly},
  {"Preferences", "Debug", kThisComputerOnly},
  {"Preferences", "ExportInitialDirectory", kThisComputerOnly},
  {"Preferences", "FaceShadowsDrawingMethod", kThisComputerOnly},
  {"Preferences", "ImportInitialDirectory", kThisComputerOnly},
  {"Preferences", "ItemBufferMaxSize", kThisComputerOnly},
  {"Preferences", "LastUpdateCheck", kThisComputerOnly},
  {"Preferences", "MaxContextSize", kThisComputerOnly},
  {"Preferences", "NewModelCount", kThisComputerOnly},
  {"Preferences", "OnlineTestURL", kThisComputerOnly},
  {"Preferences", "SignInPort", kThisComputerOnly},
  {"Preferences", "UseFastFeedback", kThisComputerOnly},
  {"Preferences", "ValidateGraphicsCardPrefs", kThisComputerOnly},
  {"Preferences", "UseNewRenderer", kThisComputerOnly},
  {"Preferences", "TryNewRenderer", kThisComputerOnly},
  {"Preferences", "CountOfNewRenderersOnProbation", kThisComputerOnly},
  {"Preferences", "WheelStyle", kThisComputerOnly},
  {"Preferences", "WorkaroundFBOTextureBackingStore", kThisComputerOnly},
  {"Preferences", "WorkaroundMaxSampleCountWithFastFeedback", kThisComputerOnly},
  {"Preferences", "WorkaroundMaxSolidLineWidth", kThisComputerOnly},
  {"Preferences", "WorkaroundMaxStippledLineWidth", kThisComputerOnly},
  {"Preferences", "WorkaroundSupportsDisplayLists", kThisComputerOnly},
  {"Preferences", "UseMaxTextureSize", kThisComputerOnly},
  {"Preferences", "BrowserHome", kThisComputerOnly},
  {"Preferences", "FlipCursors", kThisComputerOnly},
  {"Preferences", "HLRItemBufferMaxSize", kThisComputerOnly},
  {"Preferences\\Graphics", "CtxDbgDumpAllPixelFormats", kThisComputerOnly},
  {"Preferences\\Graphics", "CtxDbgDumpPixelFormatMatchingLogic", kThisComputerOnly},
  {"Preferences\\Graphics", "CtxDbgForcePixelFormatWithId", kThisComputerOnly},
  {"Preferences\\Graphics", "CtxDbgMaxGLVersionMajor", kThisComputerOnly},
  {"Preferences\\Graphics", "CtxDbgMaxGLVersionMinor", kThisComputerOnly},
  {"Preferences\\Graphics", "CtxDbgMinGLVersionMajor", kThisComputerOnly},
  {"Preferences\\Graphics", "CtxDbgMinGLVersionMinor", kThisComputerOnly},
  {"Preferences\\Graphics", "CtxDbgNoAcceleration", kThisComputerOnly},
  {"Preferences\\Graphics", "CtxDbgNoFBO", kThisComputerOnly},
  {"Preferences\\Graphics", "CtxDbgShaderCompilationFailed", kThisComputerOnly},
  {"Preferences\\Graphics", "CtxDbgMinRedBits", kThisComputerOnly},
  {"Preferences\\Graphics", "CtxDbgMinGreenBits", kThisComputerOnly},
  {"Preferences\\Graphics", "CtxDbgMinBlueBits", kThisComputerOnly},
  {"Preferences\\Graphics", "CtxDbgMaxRedBits", kThisComputerOnly},
  {"Preferences\\Graphics", "CtxDbgMaxGreenBits", kThisComputerOnly},
  {"Preferences\\Graphics", "CtxDbgMaxBlueBits", kThisComputerOnly},
  {"Preferences\\Graphics", "CtxDbgMinColorBits", kThisComputerOnly},
  {"Preferences\\Graphics", "CtxDbgMaxColorBits", kThisComputerOnly},
  {"Preferences\\Graphics", "CtxDbgMinAlphaBits", kThisComputerOnly},
  {"Preferences\\Graphics", "CtxDbgMaxAlphaBits", kThisComputerOnly},
  {"Preferences\\Graphics", "CtxDbgMinDepthBits", kThisComputerOnly},
  {"Preferences\\Graphics", "CtxDbgMaxDepthBits", kThisComputerOnly},
  {"Preferences\\Graphics", "CtxDbgMinStencilBits", kThisComputerOnly},
  {"Preferences\\Graphics", "CtxDbgMaxStencilBits", kThisComputerOnly},
  {"Preferences\\Graphics", "CtxDbgMinSampleCount", kThisComputerOnly},
  {"Preferences\\Graphics", "CtxDbgMaxSampleCount", kThisComputerOnly},
  {"Preferences\\Graphics", "CtxDbgNoSwapCopySupport", kThisComputerOnly},
  {"Preferences\\Graphics", "CtxDbgLogAllInitializationCalls", kThisComputerOnly},
  {"PrefsPS", "curPage", kThisComputerOnly},
  {"PrefsPS", "cx", kThisComputerOnly},
  {"PrefsPS", "cy", kThisComputerOnly},
  {"PrefsPS", "x", kThisComputerOnly},
  {"PrefsPS", "y", kThisComputerOnly},
  {"PrefsPS", "Expand", kThisComputerOnly},
  {"PrefsPS", "Minimized", kThisComputerOnly},
  {"PrefsPS", "show", kThisComputerOnly},
  {"PrefsPS", "sticky", kThisComputerOnly},
  {"Ruby", "DisableRubyPlugins", kThisComputerOnly},
  {"Ruby", "RubyManager_DebugMode", kThisComputerOnly},
  {"RubyConsoleDlg", "curPage", kThisComputerOnly},
  {"RubyConsoleDlg", "cx", kThisComputerOnly},
  {"RubyConsoleDlg", "cy", kThisComputerOnly},
  {"RubyConsoleDlg", "x", kThisComputerOnly},
  {"RubyConsoleDlg", "y", kThisComputerOnly},
  {"RubyConsoleDlg", "Expand", kThisComputerOnly},
  {"RubyConsoleDlg", "Minimized", kThisComputerOnly},
  {"RubyConsoleDlg", "show", kThisComputerOnly},
  {"RubyConsoleDlg", "sticky", kThisComputerOnly},
  {"RubyWorkspace\\ToolbarsUser-Summary", "Bars", kThisComputerOnly},
  {"SaawLines", "Enable", kThisComputerOnly},
  {"ScreenImageCreate", "curPage", kThisComputerOnly},
  {"ScreenImageCreate", "x", kThisComputerOnly},
  {"ScreenImageCreate", "y", kThisComputerOnly},
  {"ScreenImageCreate", "Expand", kThisComputerOnly},
  {"ScreenImageCreate", "Minimized", kThisComputerOnly},
  {"SectionToolDlg", "x", kThisComputerOnly},
  {"SectionToolDlg", "y", kThisComputerOnly},
  {"SectionToolDlg", "Expand", kThisComputerOnly},
  {"SectionToolDlg", "Minimized", kThisComputerOnly},
  {"ThreeDTextDlg", "cx", kThisComputerOnly},
  {"ThreeDTextDlg", "cy", kThisComputerOnly},
  {"ThreeDTextDlg", "x", kThisComputerOnly},
  {"ThreeDTextDlg", "y", kThisComputerOnly},
  {"ThreeDTextDlg", "Expand", kThisComputerOnly},
  {"ThreeDTextDlg", "Minimized", kThisComputerOnly},
  {"TPDT", "Data", kThisComputerOnly},
  {"UpdateService", "LastShown", kThisComputerOnly},
  {"UserLibrariesMaterialsBrowser", "count", kThisComputerOnly},
  {"UserLibrariesMaterialsBrowser", "Path0", kThisComputerOnly},
  {"UserLibrariesStylesBrowser", "count", kThisComputerOnly},
  {"UserLibrariesStylesBrowser", "Path0", kThisComputerOnly},
  {"ViewerSystemPrefs", "x", kThisComputerOnly},
  {"ViewerSystemPrefs", "y", kThisComputerOnly},
  {"WebCommonDialog ExtensionManager", "Left", kThisComputerOnly},
  {"WebCommonDialog ExtensionManager", "Top", kThisComputerOnly},
  {"WebCommonDialog ExtensionManager", "Width", kThisComputerOnly},
  {"WebCommonDialog ExtensionManager", "Height", kThisComputerOnly},
  {"WebCommonDialog ExtensionStore", "Left", kThisComputerOnly},
  {"WebCommonDialog ExtensionStore", "Top", kThisComputerOnly},
  {"WebCommonDialog ExtensionStore", "Width", kThisComputerOnly},
  {"WebCommonDialog ExtensionStore", "Height", kThisComputerOnly},
  {"WebCommonDialog_Generate Report", "Left", kThisComputerOnly},
  {"WebCommonDialog_Generate Report", "Top", kThisComputerOnly},
  {"WebCommonDialog_Generate Report", "Width", kThisComputerOnly},
  {"WebCommonDialog_Generate Report", "Height", kThisComputerOnly},
  {"WebCommonDialog ModelHere", "Left", kThisComputerOnly},
  {"WebCommonDialog ModelHere", "Top", kThisComputerOnly},
  {"WebCommonDialog ModelHere", "Width", kThisComputerOnly},
  {"WebCommonDialog ModelHere", "Height", kThisComputerOnly},
  {"WebCommonDialog SignIn", "Left", kThisComputerOnly},
  {"WebCommonDialog SignIn", "Top", kThisComputerOnly},
  {"WebCommonDialog SignIn", "Width", kThisComputerOnly},
  {"WebCommonDialog SignIn", "Height", kThisComputerOnly},
  {"WebCommonDialog Sign_Out", "Left", kThisComputerOnly},
  {"WebCommonDialog Sign_Out", "Top", kThisComputerOnly},
  {"WebCommonDialog Sign_Out", "Width", kThisComputerOnly},
  {"WebCommonDialog Sign_Out", "Height", kThisComputerOnly},
  {"WebCommonDialog Depotra", "Left", kThisComputerOnly},
  {"WebCommonDialog Depotra", "Top", kThisComputerOnly},
  {"WebCommonDialog Depotra", "Width", kThisComputerOnly},
  {"WebCommonDialog Depotra", "Height", kThisComputerOnly},
  {"WelcomeDialog", "curPage", kThisComputerOnly},
  {"WelcomeDialog", "x", kThisComputerOnly},
  {"WelcomeDialog", "y", kThisComputerOnly},
  {"WelcomeDialog", "Expand", kThisComputerOnly},
  {"WelcomeDialog", "Minimized", kThisComputerOnly},
  {"WelcomeDialog", "ShowOnStartup", kThisComputerOnly},
  {"Workspace\\Trays\\Dialogs\\Components", "Expand", kThisComputerOnly},
  {"Workspace\\Trays\\Dialogs\\Components", "height", kThisComputerOnly},
  {"Workspace\\Trays\\Dialogs\\Components", "Splitter", kThisComputerOnly},
  {"Workspace\\Trays\\Dialogs\\Components", "TopHeight", kThisComputerOnly},
  {"Workspace\\Trays\\Dialogs\\Components", "BottomHeight", kThisComputerOnly},
  {"Workspace\\Trays\\Dialogs\\Entity Info", "Expand", kThisComputerOnly},
  {"Workspace\\Trays\\Dialogs\\Entity Info", "ExpandIfHaveDetails", kThisComputerOnly},
  {"Workspace\\Trays\\Dialogs\\Entity Info", "height", kThisComputerOnly},
  {"Workspace\\Trays\\Dialogs\\Instructor", "Expand", kThisComputerOnly},
  {"Workspace\\Trays\\Dialogs\\Instructor", "height", kThisComputerOnly},
  {"Workspace\\Trays\\Dialogs\\Layers", "Expand", kThisComputerOnly},
  {"Workspace\\Trays\\Dialogs\\Layers", "height", kThisComputerOnly},
  {"Workspace\\Trays\\Dialogs\\MatchPhoto", "Expand", kThisComputerOnly},
  {"Workspace\\Trays\\Dialogs\\MatchPhoto", "height", kThisComputerOnly},
  {"Workspace\\Trays\\Dialogs\\Materials", "Expand", kThisComputerOnly},
  {"Workspace\\Trays\\Dialogs\\Materials", "height", kThisComputerOnly},
  {"Workspace\\Trays\\Dialogs\\Materials", "Splitter", kThisComputerOnly},
  {"Workspace\\Trays\\Dialogs\\Materials", "TopHeight", kThisComputerOnly},
  {"Workspace\\Trays\\Dialogs\\Materials", "BottomHeight", kThisComputerOnly},
  {"Workspace\\Trays\\Dialogs\\Outliner", "Expand", kThisComputerOnly},
  {"Workspace\\Trays\\Dialogs\\Outliner", "height", kThisComputerOnly},
  {"Workspace\\Trays\\Dialogs\\Scenes", "Expand", kThisComputerOnly},
  {"Workspace\\Trays\\Dialogs\\Scenes", "height", kThisComputerOnly},
  {"Workspace\\Trays\\Dialogs\\Shadows", "Expand", kThisComputerOnly},
  {"Workspace\\Trays\\Dialogs\\Shadows", "height", kThisComputerOnly},
  {"Workspace\\Trays\\Dialogs\\Styles", "Expand", kThisComputerOnly},
  {"Workspace\\Trays\\Dialogs\\Styles", "height", kThisComputerOnly},
  {"Workspace\\Trays\\Dialogs\\Styles", "Splitter", kThisComputerOnly},
  {"Workspace\\Trays\\Dialogs\\Styles", "TopHeight", kThisComputerOnly},
  {"Workspace\\Trays\\Dialogs\\Styles", "BottomHeight", kThisComputerOnly},
  {"Workspace\\Trays\\Default Tray", "previously_floated", kThisComputerOnly},
  // Level 1.
  {"3DS Exporter", "ExportCameras", kSharedForAllComputers},
  {"3DS Exporter", "ExportDoubleSidedFaces", kSharedForAllComputers},
  {"3DS Exporter", "ExportEdges", kSharedForAllComputers},
  {"3DS Exporter", "ExportFaces", kSharedForAllComputers},
  {"3DS Exporter", "ExportGeometry", kSharedForAllComputers},
  {"3DS Exporter", "ExportSelectionSetOnly", kSharedForAllComputers},
  {"3DS Exporter", "ExportTextureMaps", kSharedForAllComputers},
  {"3DS Exporter", "ExportUnits", kSharedForAllComputers},
  {"3DS Exporter", "PreserveTextureCoords", kSharedForAllComputers},
  {"3DS Importer", "ImportMergeCoplanarFaces", kSharedForAllComputers},
  {"3DS Importer", "ImportUnits", kSharedForAllComputers},
  {"Acad Exporter", "ExportConstructionGeometry", kSharedForAllComputers},
  {"Acad Exporter", "ExportDimensions", kSharedForAllComputers},
  {"Acad Exporter", "ExportEdges", kSharedForAllComputers},
  {"Acad Exporter", "ExportFacesFlag", kSharedForAllComputers},
  {"Acad Exporter", "ExportText", kSharedForAllComputers},
  {"Acad Exporter", "ExportAcadVersion", kSharedForAllComputers},
  {"Acad HLR Exporter", "ExportAcadVersion", kSharedForAllComputers},
  {"Acad HLR Exporter", "AlwaysPrompt", kSharedForAllComputers},
  {"Acad HLR Exporter", "ExtensionAutomatic", kSharedForAllComputers},
  {"Acad HLR Exporter", "ExtensionLength", kSharedForAllComputers},
  {"Acad HLR Exporter", "FullScale", kSharedForAllComputers},
  {"Acad HLR Exporter", "Height", kSharedForAllComputers},
  {"Acad HLR Exporter", "InDrawing", kSharedForAllComputers},
  {"Acad HLR Exporter", "InModel", kSharedForAllComputers},
  {"Acad HLR Exporter", "OutputProfileLines", kSharedForAllComputers},
  {"Acad HLR Exporter", "OutputSectionLines", kSharedForAllComputers},
  {"Acad HLR Exporter", "ProfileAutomatic", kSharedForAllComputers},
  {"Acad HLR Exporter", "ProfileOnLayer", kSharedForAllComputers},
  {"Acad HLR Exporter", "ProfileType", kSharedForAllComputers},
  {"Acad HLR Exporter", "ProfileWidth", kSharedForAllComputers},
  {"Acad HLR Exporter", "ProjectionType", kSharedForAllComputers},
  {"Acad HLR Exporter", "SectionAutomatic", kSharedForAllComputers},
  {"Acad HLR Exporter", "SectionOnLayer", kSharedForAllComputers},
  {"Acad HLR Exporter", "ExportSectionLineType", kSharedForAllComputers},
  {"Acad HLR Exporter", "SectionWidth", kSharedForAllComputers},
  {"Acad HLR Exporter", "ShowExtensions", kSharedForAllComputers},
  {"Acad HLR Exporter", "Width", kSharedForAllComputers},
  {"Acad Section Exporter", "AlwaysPrompt", kSharedForAllComputers},
  {"Acad Section Exporter", "ExportAcadVersion", kSharedForAllComputers},
  {"Acad Section Exporter", "FullScale", kSharedForAllComputers},
  {"Acad Section Exporter", "Height", kSharedForAllComputers},
  {"Acad Section Exporter", "InDrawing", kSharedForAllComputers},
  {"Acad Section Exporter", "InModel", kSharedForAllComputers},
  {"Acad Section Exporter", "SectionAutomatic", kSharedForAllComputers},
  {"Acad Section Exporter", "SectionOnLayer", kSharedForAllComputers},
  {"Acad Section Exporter", "ExportSectionLineType", kSharedForAllComputers},
  {"Acad Section Exporter", "SectionWidth", kSharedForAllComputers},
  {"Acad Section Exporter", "ExportSectionType", kSharedForAllComputers},
  {"Acad Section Exporter", "Width", kSharedForAllComputers},
  {"AppGUID", "sendok", kSharedForAllComputers},
  {"Application", "LastSECopyVersion", kSharedForAllComputers},
  {"Classifier", "cx", kSharedForAllComputers},
  {"Classifier", "cy", kSharedForAllComputers},
  {"Dae Exporter", "ExportAuthorAttribution", kSharedForAllComputers},
  {"Dae Exporter", "ExportCameraLookat", kSharedForAllComputers},
  {"Dae Exporter", "ExportDoublePrecision", kSharedForAllComputers},
  {"Dae Exporter", "ExportDoubleSidedFaces", kSharedForAllComputers},
  {"Dae Exporter", "ExportEdges", kSharedForAllComputers},
  {"Dae Exporter", "ExportHiddenGeometry", kSharedForAllComputers},
  {"Dae Exporter", "ExportPreserveHierarchies", kSharedForAllComputers},
  {"Dae Exporter", "ExportSelectionSetOnly", kSharedForAllComputers},
  {"Dae Exporter", "ExportTextureMaps", kSharedForAllComputers},
  {"Dae Exporter", "ExportTriangulatedFaces", kSharedForAllComputers},
  {"Dae Exporter", "ExportVertexNormals", kSharedForAllComputers},
  {"Dae Importer", "ImportMergeCoplanarFaces", kSharedForAllComputers},
  {"Dae Importer", "ImportValidateDAE", kSharedForAllComputers},
  {"Debug", "RubyApiIntermediateTransactions", kSharedForAllComputers},
  {"DEM Importer", "ImportGenerateTexture", kSharedForAllComputers},
  {"DEM Importer", "ImportMaxPoints", kSharedForAllComputers},
  {"DWG Importer", "ImportBreakEdges", kSharedForAllComputers},
  {"DWG Importer", "ImportMergeCoplanarFaces", kSharedForAllComputers},
  {"DWG Importer", "ImportOrientFaces", kSharedForAllComputers},
  {"DWG Importer", "ImportPreserveOrigin", kSharedForAllComputers},
  {"DWG Importer", "ImportUnits", kSharedForAllComputers},
  {"Edit Texture", "Erase Files", kSharedForAllComputers},
  {"Edit Texture", "Overwrite Files", kSharedForAllComputers},
  {"Edit Texture", "Save With Bxl", kSharedForAllComputers},
  {"ExportPrefOptions", "Accels", kSharedForAllComputers},
  {"ExportPrefOptions", "FileLocations", kSharedForAllComputers},
  {"Fbx Exporter", "ExportDoubleSidedFaces", kSharedForAllComputers},
  {"Fbx Exporter", "ExportSelectionSetOnly", kSharedForAllComputers},
  {"Fbx Exporter", "ExportSeparateDisconnectedFaces", kSharedForAllComputers},
  {"Fbx Exporter", "ExportTextureMaps", kSharedForAllComputers},
  {"Fbx Exporter", "ExportTriangulatedFaces", kSharedForAllComputers},
  {"Fbx Exporter", "ExportUnits", kSharedForAllComputers},
  {"Fbx Exporter", "SwapYZ", kSharedForAllComputers},
  {"FollowMe", "EnableCurves", kSharedForAllComputers},
  {"HighDpiDebug", "DpiScaleFactor", kSharedForAllComputers},
  {"HLROptions", "alwaysPrompt", kSharedForAllComputers},
  {"ImportPrefOptions", "Accels", kSharedForAllComputers},
  {"ImportPrefOptions", "FileLocations", kSharedForAllComputers},
  {"Kmz Exporter", "ExportAuthorAttribution", kSharedForAllComputers},
  {"Kmz Exporter", "ExportHiddenGeometry", kSharedForAllComputers},
  {"Kmz Importer", "ImportMergeCoplanarFaces", kSharedForAllComputers},
  {"Kmz Importer", "ImportValidateKmz", kSharedForAllComputers},
  {"STL Exporter", "ExportSelectionSetOnly", kSharedForAllComputers},
  {"STL Exporter", "ExportFormat", kSharedForAllComputers},
  {"STL Exporter", "SwapYZ", kSharedForAllComputers},
  {"STL Exporter", "ExportUnits", kSharedForAllComputers},
  {"STL Importer", "ImportMergeCoplanarFaces", kSharedForAllComputers},
  {"STL Importer", "ImportPreserveOrigin", kSharedForAllComputers},
  {"STL Importer", "SwapYZ", kSharedForAllComputers},
  {"STL Importer", "ImportUnits", kSharedForAllComputers},
  {"LayerListCtrl", "NoPromptHideCurLayer", kSharedForAllComputers},
  {"LayerListCtrl", "SortAsc", kSharedForAllComputers},
  {"LayerListCtrl", "SortCol", kSharedForAllComputers},
  {"LODPreferences", "FullDetailRenderDelayMin", kSharedForAllComputers},
  {"LODPreferences", "FullDetailRenderDelayMax", kSharedForAllComputers},
  {"LODPreferences", "LODEnabled", kSharedForAllComputers},
  {"LODPreferences", "MaxDrawTime", kSharedForAllComputers},
  {"LODPreferences", "RequiredCameraLOD", kSharedForAllComputers},
  {"LODPreferences", "RequiredToolLOD", kSharedForAllComputers},
  {"Match Photo", "Grid", kSharedForAllComputers},
  {"Match Photo", "GridShowXY", kSharedForAllComputers},
  {"Match Photo", "GridShowXZ", kSharedForAllComputers},
  {"Match Photo", "GridShowYZ", kSharedForAllComputers},
  {"Match Photo", "GridStyle", kSharedForAllComputers},
  {"Match Photo", "GridXSpacing", kSharedForAllComputers},
  {"Match Photo", "GridYSpacing", kSharedForAllComputers},
  {"Match Photo", "GridZSpacing", kSharedForAllComputers},
  {"MatchPhotoPP", "SortAsc", kSharedForAllComputers},
  {"MatchPhotoPP", "SortCol", kSharedForAllComputers},
  {"Obj Exporter", "ExportDoubleSidedFaces", kSharedForAllComputers},
  {"Obj Exporter", "ExportEdges", kSharedForAllComputers},
  {"Obj Exporter", "ExportSelectionSetOnly", kSharedForAllComputers},
  {"Obj Exporter", "ExportTextureMaps", kSharedForAllComputers},
  {"Obj Exporter", "ExportTriangulatedFaces", kSharedForAllComputers},
  {"Obj Exporter", "ExportUnits", kSharedForAllComputers},
  {"Obj Exporter", "SwapYZ", kSharedForAllComputers},
  {"PageOptions", "ShowTransition", kSharedForAllComputers},
  {"PageOptions", "TransitionTime", kSharedForAllComputers},
  {"PositionTexture", "FixedPins", kSharedForAllComputers},
  {"PositionTexture", "IntialPinLoc", kSharedForAllComputers},
  {"PositionTexture", "InitialPins", kSharedForAllComputers},
  {"PREFS", "RubyManager_DebugMode", kSharedForAllComputers},
  {"PREFS", "RubyManager_DisablePlugins", kSharedForAllComputers},
  {"Preferences", "AllowPreselectPushPull", kSharedForAllComputers},
  {"Preferences", "AutoDrawingPlane", kSharedForAllComputers},
  {"Preferences", "AutoSave", kSharedForAllComputers},
  {"Preferences", "AutoSaveFreq", kSharedForAllComputers},
  {"Preferences", "AviExportAntiAlias", kSharedForAllComputers},
  {"Preferences", "AviExportHeight", kSharedForAllComputers},
  {"Preferences", "AviExportWidth", kSharedForAllComputers},
  {"Preferences", "AviExportLineScale", kSharedForAllComputers},
  {"Preferences", "AviExportAR", kSharedForAllComputers},
  {"Preferences", "AviExportFPS", kSharedForAllComputers},
  {"Preferences", "AviExportLockAR", kSharedForAllComputers},
  {"Preferences", "AviExportLoop", kSharedForAllComputers},
  {"Preferences", "AviExportPlay", kSharedForAllComputers},
  {"Preferences", "AviExportPrompt", kSharedForAllComputers},
  {"Preferences", "BrowserView", kSharedForAllComputers},
  {"Preferences", "CheckForUpdates", kSharedForAllComputers},
  {"Preferences", "CcwLassoPerformsCrossingSelection", kSharedForAllComputers},
  {"Preferences", "ClickStyle", kSharedForAllComputers},
  {"Preferences", "ContinueLineMode", kSharedForAllComputers},
  {"Preferences", "ColorType", kSharedForAllComputers},
  {"Preferences", "ColorizeType", kSharedForAllComputers},
  {"Preferences", "ColorParallelPerpendicular_RGB", kSharedForAllComputers},
  {"Preferences", "ColorTangent_RGB", kSharedForAllComputers},
  {"Preferences", "ColorX_RGB", kSharedForAllComputers},
  {"Preferences", "ColorY_RGB", kSharedForAllComputers},
  {"Preferences", "ColorZ_RGB", kSharedForAllComputers},
  {"Preferences", "ComponentBrowser1Image", kSharedForAllComputers},
  {"Preferences", "CompViewView", kSharedForAllComputers},
  {"Preferences", "DisplayCrosshairs", kSharedForAllComputers},
  {"Preferences", "DisplayTabs", kSharedForAllComputers},
  {"Preferences", "EnableCheckValidity", kSharedForAllComputers},
  {"Preferences", "EnableTransactionCV", kSharedForAllComputers},
  {"Preferences", "Export2DDefaultId", kSharedForAllComputers},
  {"Preferences", "Export3DDefaultId", kSharedForAllComputers},
  {"Preferences", "ExportConstrLines", kSharedForAllComputers},
  {"Preferences", "ExportEdges", kSharedForAllComputers},
  {"Preferences", "ExportFaces", kSharedForAllComputers},
  {"Preferences", "ExportRasterFormat", kSharedForAllComputers},
  {"Preferences", "ExportToolTips", kSharedForAllComputers},
  {"Preferences", "ExportAnimationFilterId", kSharedForAllComputers},
  {"Preferences", "HelpContentDiagnostics", kSharedForAllComputers},
  {"Preferences", "HLRToleranceMultiplier", kSharedForAllComputers},
  {"Preferences", "ImageExportHeight", kSharedForAllComputers},
  {"Preferences", "ImageExportWidth", kSharedForAllComputers},
  {"Preferences", "ImageExportUseAA", kSharedForAllComputers},
  {"Preferences", "ImageExportUseVPSize", kSharedForAllComputers},
  {"Preferences", "ImageExportUseTransparentBG", kSharedForAllComputers},
  {"Preferences", "ImageExportLineScale", kSharedForAllComputers},
  {"Preferences", "ImportDefaultId", kSharedForAllComputers},
  {"Preferences", "ImportImageAsType", kSharedForAllComputers},
  {"Preferences", "IntersectEdges", kSharedForAllComputers},
  {"Preferences", "ItemBufferCheckPad", kSharedForAllComputers},
  {"Preferences", "ItemBufferReductionTarget", kSharedForAllComputers},
  {"Preferences", "ItemBufferTestInterval", kSharedForAllComputers},
  {"Preferences", "ItemBufferTestIntervalSlow", kSharedForAllComputers},
  {"Preferences", "JpgExportQuality", kSharedForAllComputers},
  {"Preferences", "MaterialsBrowserImage", kSharedForAllComputers},
  {"Preferences", "MaterialsBrowserView", kSharedForAllComputers},
  {"Preferences", "MaterialColorType", kSharedForAllComputers},
  {"Preferences", "MinFeatureCullingSizeInPixels", kSharedForAllComputers},
  {"Preferences", "NotifyAfterFix", kSharedForAllComputers},
  {"Preferences", "PlayIFDSound", kSharedForAllComputers},
  {"Preferences", "PreviewColorize", kSharedForAllComputers},
  {"Preferences", "RubyMode", kSharedForAllComputers},
  {"Preferences", "SaveBackup", kSharedForAllComputers},
  {"Preferences", "SceneBrowserImage", kSharedForAllComputers},
  {"Preferences", "SceneBrowserView", kSharedForAllComputers},
  {"Preferences", "ShowClassifierWarning", kSharedForAllComputers},
  {"Preferences", "ShowGeoReferenceWarning", kSharedForAllComputers},
  {"Preferences", "ShowInferenceTips", kSharedForAllComputers},
  {"Preferences", "ShowPids", kSharedForAllComputers},
  {"Preferences", "ShowSectionToolDlg", kSharedForAllComputers},
  {"Preferences", "ShowStylesWarning", kSharedForAllComputers},
  {"Preferences", "StylesBrowserImage", kSharedForAllComputers},
  {"Preferences", "StylesBrowserView", kSharedForAllComputers},
  {"Preferences", "SwapOrbitAndDolly", kSharedForAllComputers},
  {"Preferences", "UpdateDefaultOn", kSharedForAllComputers},
  {"Preferences", "UpdateDefaultColorOn", kSharedForAllComputers},
  {"Preferences", "UseNewComponentHighlight", kSharedForAllComputers},
  {"Preferences", "VCBShowTypedInputBackground", kSharedForAllComputers},
  {"Preferences", "VCBTimoutSeconds", kSharedForAllComputers},
  {"QA", "BX6StatusBarHeight", kSharedForAllComputers},
  {"SlideshowOptions", "LoopSlideshow", kSharedForAllComputers},
  {"SlideshowOptions", "SlideTime", kSharedForAllComputers},
  {"StyleEditTab", "curPage", kSharedForAllComputers},
  {"ThreeDText", "FaceName", kSharedForAllComputers},
  {"ThreeDText", "Bold", kSharedForAllComputers},
  {"ThreeDText", "Italic", kSharedForAllComputers},
  {"ThreeDText", "Height", kSharedForAllComputers},
  {"ThreeDText", "Align", kSharedForAllComputers},
  {"ThreeDText", "Filled", kSharedForAllComputers},
  {"ThreeDText", "Extruded", kSharedForAllComputers},
  {"ThreeDText", "Extrusion", kSharedForAllComputers},
  {"Tools", "CameraContextMenu", kSharedForAllComputers},
  {"Tools", "FovDisplayMode", kSharedForAllComputers},
  {"VersionDlg", "Suppress", kSharedForAllComputers},
  {"VRML Exporter", "ExportDoubleSidedFaces", kSharedForAllComputers},
  {"VRML Exporter", "ExportCameras", kSharedForAllComputers},
  {"VRML Exporter", "ExportUseVRMLOrientation", kSharedForAllComputers},
  {"VRML Exporter", "ExportEdges", kSharedForAllComputers},
  {"VRML Exporter", "ExportTextureMaps", kSharedForAllComputers},
  {"VRML Exporter", "ExportAllowMirroredComponents", kSharedForAllComputers},
  {"VRML Exporter", "ExportMaterialOverrides", kSharedForAllComputers},
  {"Xsi Exporter", "ExportSelectionSetOnly", kSharedForAllComputers},
  {"Xsi Exporter", "ExportTriangulatedFaces", kSharedForAllComputers},
  {"Xsi Exporter", "ExportDoubleSidedFaces", kSharedForAllComputers},
  {"Xsi Exporter", "ExportEdges", kSharedForAllComputers},
  {"Xsi Exporter", "ExportTextureMaps", kSharedForAllComputers},
  {"Xsi Exporter", "SwapYZ", kSharedForAllComputers},
  {"Xsi Exporter", "ExportUnits", kSharedForAllComputers},
  // Level 2.
  {"AutoSave", "AutoSaveFile", kWindowsOnly},
  {"EPSOptions", "alwaysPrompt", kWindowsOnly},
  {"EPSOptions", "drawingLength", kWindowsOnly},
  {"EPSOptions", "drawingUnits", kWindowsOnly},
  {"EPSOptions", "extensionLength", kWindowsOnly},
  {"EPSOptions", "extensionUnits", kWindowsOnly},
  {"EPSOptions", "heightUnits", kWindowsOnly},
  {"EPSOptions", "imageHeight", kWindowsOnly},
  {"EPSOptions", "imageWidth", kWindowsOnly},
  {"EPSOptions", "lineWeight", kWindowsOnly},
  {"EPSOptions", "matchScreenExtensions", kWindowsOnly},
  {"EPSOptions", "matchScreenProfiles", kWindowsOnly},
  {"EPSOptions", "matchScreenSection", kWindowsOnly},
  {"EPSOptions", "modelUnits", kWindowsOnly},
  {"EPSOptions", "outputEdgeExtensions", kWindowsOnly},
  {"EPSOptions", "outputProfileLines", kWindowsOnly},
  {"EPSOptions", "outputSectionLines", kWindowsOnly},
  {"EPSOptions", "profileWidth", kWindowsOnly},
  {"EPSOptions", "sectionWidth", kWindowsOnly},
  {"EPSOptions", "unitScale", kWindowsOnly},
  {"EPSOptions", "widthUnits", kWindowsOnly},
  {"EPSOptions", "modelLength", kWindowsOnly},
  {"EPSOptions", "windowHeight", kWindowsOnly},
  {"FileStats", "ShowSubComps", kWindowsOnly},
  {"FileStats", "ShowGeometry", kWindowsOnly},
  {"VantorToolPalette", "Brixel.Visible", kWindowsOnly},
  {"OSVersionWarnDlg", "LastOSVersionWarn", kWindowsOnly},
  {"PDFOptions", "alwaysPrompt", kWindowsOnly},
  {"PDFOptions", "drawingLength", kWindowsOnly},
  {"PDFOptions", "drawingUnits", kWindowsOnly},
  {"PDFOptions", "extensionLength", kWindowsOnly},
  {"PDFOptions", "extensionUnits", kWindowsOnly},
  {"PDFOptions", "heightUnits", kWindowsOnly},
  {"PDFOptions", "imageHeight", kWindowsOnly},
  {"PDFOptions", "imageWidth", kWindowsOnly},
  {"PDFOptions", "lineWeight", kWindowsOnly},
  {"PDFOptions", "lineWidthUnits", kWindowsOnly},
  {"PDFOptions", "mapFonts", kWindowsOnly},
  {"PDFOptions", "matchScreenExtensions", kWindowsOnly},
  {"PDFOptions", "matchScreenProfiles", kWindowsOnly},
  {"PDFOptions", "matchScreenSection", kWindowsOnly},
  {"PDFOptions", "modelLength", kWindowsOnly},
  {"PDFOptions", "modelUnits", kWindowsOnly},
  {"PDFOptions", "outputEdgeExtensions", kWindowsOnly},
  {"PDFOptions", "outputProfileLines", kWindowsOnly},
  {"PDFOptions", "outputSectionLines", kWindowsOnly},
  {"PDFOptions", "profileWidth", kWindowsOnly},
  {"PDFOptions", "sectionWidth", kWindowsOnly},
  {"PDFOptions", "unitScale", kWindowsOnly},
  {"PDFOptions", "widthUnits", kWindowsOnly},
  {"PDFOptions", "windowHeight", kWindowsOnly},
  {"Preferences", "DefaultTemplate18", kWindowsOnly},
  {"Preferences", "Image Editor", kWindowsOnly},
  {"PrintOptions", "drawingUnits", kWindowsOnly},
  {"PrintOptions", "hideObscuredText", kWindowsOnly},
  {"PrintOptions", "modelUnits", kWindowsOnly},
  {"PrintOptions", "widthUnits", kWindowsOnly},
  {"PrintOptions", "heightUnits", kWindowsOnly},
  {"PrintOptions", "pixelWidthDivisor", kWindowsOnly},
  {"PrintOptions", "PrintWidth", kWindowsOnly},
  {"PrintOptions", "PrintHeight", kWindowsOnly},
  {"PrintOptions", "ComputeSizeFromScale", kWindowsOnly},
  {"PrintOptions", "SizeInPrint", kWindowsOnly},
  {"PrintOptions", "SizeInModel", kWindowsOnly},
  {"PrintOptions", "VectorMode", kWindowsOnly},
  {"PrintOptions", "FitToPage", kWindowsOnly},
  {"PrintOptions", "NumberOfPages", kWindowsOnly},
  {"PrintOptions", "LineWeight", kWindowsOnly},
  {"PrintOptions", "PixelsPerInch", kWindowsOnly},
  {"PrintOptions", "SectionSlice", kWindowsOnly},
  {"PrintOptions", "ModelExtents", kWindowsOnly},
  {"PrintOptions", "PrintQuality", kWindowsOnly},
  {"PrintOptions", "ScaleAdjustment", kWindowsOnly},
  {"PrintOptions", "QualityAdjustment", kWindowsOnly},
  {"Settings", "Num_Shortcuts", kWindowsOnly},
  {"SolidModelToolbars", "Brixel.Visible", kWindowsOnly},
  {"Tablet", "eraserTip.Tool", kWindowsOnly},
  {"Tablet", "quickPinch.Command", kWindowsOnly},
  {"Tablet", "fourFingerTap.Command", kWindowsOnly},
  {"Tablet", "longPress.Command", kWindowsOnly},
  {"Tablet", "modeToolbars.Visible", kWindowsOnly},
  {"Tablet", "threeFingerPan.Command", kWindowsOnly},
  {"Tablet", "threeFingerTap.Command", kWindowsOnly},
  {"ToolbarArcs", "lastSelectedItem", kWindowsOnly},
  {"ToolBarCustomize", "curPage", kWindowsOnly},
  {"ToolbarLines", "lastSelectedItem", kWindowsOnly},
  {"Toolbars", "Lumora.Visible", kWindowsOnly},
  {"Toolbars", "Quillet.Visible", kWindowsOnly},
  {"Toolbars", "Terrane.Visible", kWindowsOnly},
  {"Toolbars", "Brixel.Visible", kWindowsOnly},
  {"ToolbarShapes", "lastSelectedItem", kWindowsOnly},
  {"CorvaneConnect", "log_to_console", kWindowsOnly},
  {"DepotraToolPalette", "Brixel.Visible", kWindowsOnly},
};
// clang-format on

static_assert(std::size(kRows) == 577, "the share-level table has 577 rows");

}  // namespace

namespace {

// Decodes the rows in order, so element i of the result comes from kRows[i]. Nothing is filtered
// here, whereas BuildRowHash leaves out rows by their level.
std::vector<LevelTableRow> DecodeRows() {
  std::vector<LevelTableRow> rows;
  // Room for all 577 rows at once, so the loop does not reallocate and move rows already decoded.
  rows.reserve(std::size(kRows));
  for (const RawRow& raw : kRows) {
    // The reference holds until the vector next grows, so each row is filled completely before
    // another is added.
    LevelTableRow& row = rows.emplace_back();
    // The length is passed along because a string_view does not promise a terminating NUL.
    row.category.AssignUtf8(raw.category.data(), raw.category.size());
    row.key.AssignUtf8(raw.key.data(), raw.key.size());
    row.level = raw.level;
  }
  return rows;
}

}  // namespace

// The reference stays valid between calls and refers to one shared table. If the first decoding
// throws, for instance because reserve gets no memory, the static stays uninitialised and the next
// call tries again.
const std::vector<LevelTableRow>& ShareLevelTable() {
  // Decoded on first use; a function-local static is initialised exactly
  // once even when threads race to the first call, and is destroyed when the
  // library is unloaded.
  static const std::vector<LevelTableRow> table = DecodeRows();
  return table;
}

namespace {

// The routing hash of the rows. Every row's names are ASCII, whose letter
// case folds arithmetically in every locale, so the hash is built by the
// compiler; a name looked up folds as CompareNoCaseFixed does (ASCII
// arithmetically, surrogates never, every other unit by the process's
// captured mapping), so a name that compares equal to a row's hashes alike.

using utils::HasNulUnit;
using utils::kNonAsciiLaneBits;
using utils::LoadFour;
using utils::UpperAscii;
using utils::UpperAsciiFour;

// The hash takes a name's folded units four at a time, as the 16-bit lanes
// of one word (unit i in bits 16 * i), and the last one to three units as
// one more word whose upper lanes are 0.
constexpr std::uint64_t kHashStart = 14695981039346656037ull;
// Odd, so multiplying by it modulo 2^64 sends different states to different states: a step loses
// nothing of the state before it.
constexpr std::uint64_t kHashFactor = 1099511628211ull;
// Mixed in between the category and the key.
constexpr std::uint64_t kHashSeparator = 0xFFFF;

// Mixes one word into the state. The multiplication comes after the xor, so the order of the words
// matters; it wraps modulo 2^64, which is well defined for unsigned types. Every hash here is a
// chain of these steps, so a change to this function changes the rows' slots and the lookups
// together.
constexpr std::uint64_t HashStep(std::uint64_t hash, std::uint64_t folded) {
  return (hash ^ folded) * kHashFactor;
}

// The compile-time counterpart of HashName and HashUtf8, which must cut a name into the same
// words. "Tools" becomes TOOL, the word 0x004C004F004F0054, and then S, the word 0x53, so it takes
// two steps. An empty name takes no step and returns the hash it was given.
constexpr std::uint64_t HashAscii(std::string_view name, std::uint64_t hash) {
  for (std::size_t i = 0; i < name.size(); i += 4) {
    std::uint64_t word = 0;
    // The second test ends the last word early, so the lanes beyond the name stay 0, as the
    // run-time routes leave them.
    for (std::size_t lane = 0; lane < 4 && i + lane < name.size(); ++lane) {
      word |=
          std::uint64_t{UpperAscii(static_cast<unsigned char>(name[i + lane]))}
          << (16 * lane);
    }
    hash = HashStep(hash, word);
  }
  return hash;
}

// The cast matters where char is signed: a byte such as 0xC3 would be negative there and would
// pass a plain comparison with 0x80.
constexpr bool AllAscii(std::string_view name) {
  for (const char c : name) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Checks every row during compilation, because HashAscii and SameName treat a row's bytes as
// UTF-16 units, which holds for ASCII alone. A row with an accented letter stops the build instead
// of becoming impossible to find.
constexpr bool RowsAreAscii() {
  for (const RawRow& row : kRows) {
    if (!AllAscii(row.category) || !AllAscii(row.key)) return false;
  }
  return true;
}
static_assert(RowsAreAscii(), "the routing hash folds rows as ASCII");

// Reduces the 64-bit state to the 32 bits that callers see. In a product the low bits depend only
// on the low bits of what went in, so without the xor the slot number would ignore the second to
// fourth units of every word. The upper half carries their influence down.
constexpr std::uint32_t Finish(std::uint64_t hash) {
  return static_cast<std::uint32_t>(hash ^ (hash >> 32));
}

// Category, separator, key: the same order as in NoCasePairHash, or lookups would start at the
// wrong slot. The separator keeps the border between the names in the hash. Without it "ABCD" with
// "EFGH" and "ABCDEFGH" with an empty key would both be the words ABCD, EFGH.
constexpr std::uint32_t HashRow(const RawRow& row) {
  return Finish(HashAscii(
      row.key, HashStep(HashAscii(row.category, kHashStart), kHashSeparator)));
}

// A power of two at least three times the rows: short probe runs.
constexpr std::size_t kSlotCount = 2048;
// With 577 rows the bound is 1731. The table can grow to 682 rows (2046) before this fails and the
// slot count has to be doubled.
static_assert(kSlotCount >= 3 * std::size(kRows), "the hash has room");
// 0x7FF, the low 11 bits of a hash. Masking replaces a remainder, both for the first slot and for
// wrapping from slot 2047 to slot 0, and works only while the slot count is a power of two.
constexpr std::size_t kSlotMask = kSlotCount - 1;

// An open-addressed table with linear probing: a row whose slot is taken goes to the next free
// one. Nothing is ever removed, so an empty slot proves that a searched row is absent.
struct RowHash {
  // The top 16 bits of the row's hash, then 1 + the row's index in kRows in
  // the low 16 bits; 0 for an empty slot. A lookup compares names only with
  // rows whose top bits match its own hash's.
  std::array<std::uint32_t, kSlotCount> slots{};
};
// The low half of a slot holds a row's index plus one, 577 at most here. A larger number would run
// into the tag bits above it.
static_assert(std::size(kRows) < 0xFFFF, "row numbers fit in 16 bits");

// The tag is bits 16 to 31 of a hash, and the slot number comes from bits 0 to 10. They do not
// overlap, so the tag tells apart rows that landed near each other.
constexpr std::uint32_t kRowTagMask = 0xFFFF0000u;

// Runs in the compiler and puts the rows in one by one. If two rows had names that fold alike, the
// one listed first would sit earlier on the probe path and would be the one found. The search for
// a free slot ends because there are more slots than rows.
constexpr RowHash BuildRowHash() {
  RowHash hash;
  for (std::size_t i = 0; i < std::size(kRows); ++i) {
    // A row with a level past kWindowsOnly gets no slot, so FindListedLevel reports it as not
    // listed, although ShareLevelTable still contains it.
    if (kRows[i].level > kWindowsOnly) continue;
    const std::uint32_t row_hash = HashRow(kRows[i]);
    // The home slot. FindListedLevel starts from the same bits and moves on in the same direction,
    // and the two must stay in step.
    std::size_t at = row_hash & kSlotMask;
    while (hash.slots[at] != 0) at = (at + 1) & kSlotMask;
    // The index is stored plus one so that row 0 does not look like an empty slot: its low half is
    // 1, which keeps the slot nonzero even if its tag is 0.
    hash.slots[at] =
        (row_hash & kRowTagMask) | static_cast<std::uint32_t>(i + 1);
  }
  return hash;
}

// Being constexpr, the table is finished when the library loads. Lookups made during static
// initialisation work, and threads can read it without a lock.
constexpr RowHash kRowHash = BuildRowHash();

// A unit of a name looked up, folded as CompareNoCaseFixed folds it.
inline std::uint16_t Fold(std::uint16_t unit,
                          const utils::CaseMapping& mapping) {
  // ASCII never reaches the mapping, so these units fold exactly as the compiler folded the rows.
  if (unit < 0x80) return UpperAscii(unit);
  // Half of a surrogate pair is not a character by itself, so it stays as it is.
  if (unit >= 0xD800 && unit <= 0xDFFF) return unit;
  // If the mapping sends a unit to an ASCII letter, the unit hashes and compares as that letter,
  // since HashName and SameName both fold through here.
  return mapping.Upper(unit);
}

// The units of four lanes, folded. Lanes below 0x80 fold arithmetically all
// at once; the others by the fixed mapping.
std::uint64_t FoldFourSlowly(std::uint64_t word) {
  // Fetched once for the four lanes, and only on this slow route.
  const utils::CaseMapping& mapping = utils::CaseMapping::ForOrdering();
  std::uint64_t folded = 0;
  for (int lane = 0; lane < 4; ++lane) {
    // The cast keeps the low 16 bits, which drops the lanes above the wanted one.
    const auto unit = static_cast<std::uint16_t>(word >> (16 * lane));
    folded |= std::uint64_t{Fold(unit, mapping)} << (16 * lane);
  }
  return folded;
}

// One lane of 0x80 or above sends the whole word by the slow route, where the ASCII lanes still
// fold arithmetically. Both routes therefore give an ASCII lane the same result. Lanes of 0 past
// the end of a name stay 0.
inline std::uint64_t FoldFour(std::uint64_t word) {
  if ((word & kNonAsciiLaneBits) == 0) return UpperAsciiFour(word);
  return FoldFourSlowly(word);
}

// The hash of the lanes of `word` before its first NUL lane, after `hash`:
// the last word of a name that a NUL ends.
std::uint64_t HashBeforeNul(std::uint64_t hash, std::uint64_t word) {
  // Gathers the lanes in front of the NUL and leaves the rest 0, the form HashAscii gives a short
  // last word. For the units a, b, NUL, d it keeps a and b, so the result equals the hash of "ab".
  std::uint64_t kept = 0;
  for (int lane = 0; lane < 4; ++lane) {
    const std::uint64_t unit = (word >> (16 * lane)) & 0xFFFF;
    if (unit == 0) break;
    kept |= unit << (16 * lane);
  }
  // With a NUL in the first lane the name ended on a word boundary, and no step is taken. A step
  // with a word of 0 would still multiply the state, and the hash would no longer match that of
  // the same name without the NUL.
  return kept == 0 ? hash : HashStep(hash, FoldFour(kept));
}

// The hash of a name up to its first NUL unit, where CompareNoCaseFixed
// stops too.
#if defined(__GNUC__)
__attribute__((always_inline))
#endif
inline std::uint64_t HashName(const tessel_ustring& name, std::uint64_t hash) {
  // The length says how far units may be read; the NUL checks decide where the name ends. The two
  // differ when a NUL stands inside the string.
  const tessel_ustring::Unit* units = name.CStr();
  const std::size_t length = name.Length();
  std::size_t i = 0;
#if defined(TESSEL_UNIT_LANES_SSE2)
  // Eight ASCII units at a time: two words of the hash per step.
  for (; i + 8 <= length; i += 8) {
    const __m128i eight = utils::LoadEight(units + i);
    // Leaves i where it is, so the four-unit loop takes up the same units and deals with the NUL
    // or the non-ASCII unit. The rest of the name then goes four units at a time.
    if (!utils::AsciiWithoutNulEight(eight)) break;
    const __m128i folded = utils::UpperAsciiEight(eight);
    std::uint64_t words[2];  // lanes 0 to 3, then 4 to 7, as LoadFour has them
    // Copying the bytes avoids reading a vector through a pointer to another type. SSE2 processors
    // are little-endian, so the first word gets units 0 to 3.
    std::memcpy(words, &folded, sizeof words);
    // Two separate steps, as the four-unit loop would take for these units. The hash is then the
    // same in builds with and without SSE2.
    hash = HashStep(HashStep(hash, words[0]), words[1]);
  }
#endif
  std::uint64_t word;
  for (; i + 4 <= length; i += 4) {
    word = LoadFour(units + i);
    // This test comes before folding because the units after a NUL must not reach the hash.
    if (HasNulUnit(word)) return HashBeforeNul(hash, word);
    hash = HashStep(hash, FoldFour(word));
  }
  // Zero to three units remain. Zero has to return at once, since a step with an empty word would
  // alter the hash.
  const std::size_t rest = length - i;
  if (rest == 0) return hash;
  // The load ends exactly at the last unit, so it reads nothing past the name. For length 7, i is
  // 4 and rest is 3: units 3 to 6 are loaded and shifted down by 16 bits, which drops unit 3 and
  // leaves units 4 to 6 in lanes 0 to 2.
  if (length >= 4) {
    // The top lanes of the last four units, moved down; the units before
    // them hold no NUL.
    word = LoadFour(units + length - 4) >> (16 * (4 - rest));
  } else {
    // A load of four units would start before a name this short, so its units are collected one by
    // one.
    word = 0;
    for (std::size_t lane = 0; lane < rest; ++lane) {
      // The cast to 16 unsigned bits stops a signed unit type from spreading its sign over the
      // upper lanes.
      word |= std::uint64_t{static_cast<std::uint16_t>(units[lane])}
              << (16 * lane);
    }
  }
  // The lanes past the name must not count as NUL units.
  if (HasNulUnit(word | (~std::uint64_t{0} << (16 * rest)))) {
    // The units up to the NUL are hashed alone, as in the loop above.
    return HashBeforeNul(hash, word);
  }
  return HashStep(hash, FoldFour(word));
}

// CompareNoCaseFixed(name, row name) == 0: the same length up to the name's
// first NUL unit, and every unit folding to the row's (a surrogate never
// matches, as an ASCII letter never folds to one).
bool SameName(const tessel_ustring& name, std::string_view row,
              const utils::CaseMapping& mapping) {
  // Read without asking for the length: the string ends in NUL, and the loop returns at a NUL
  // before it could step past it.
  const tessel_ustring::Unit* unit = name.CStr();
  for (const char c : row) {
    const auto u = static_cast<std::uint16_t>(*unit);
    // The name ended while the row still has characters, so it is shorter than the row.
    if (u == 0) return false;
    if (Fold(u, mapping) != UpperAscii(static_cast<unsigned char>(c))) {
      return false;
    }
    ++unit;
  }
  // The name must end where the row ends. Without this check "CameraDlg2" would match the row
  // "CameraDlg", whose characters all agree.
  return *unit == 0;
}

// The UTF-16 units of a name held as well-formed UTF-8, one at a time, up
// to the end of the name or its first NUL byte (then 0, again and again).
class Utf8Units {
 public:
  // Keeps pointers into the caller's text and copies nothing, so the text must outlive the object.
  // An empty view makes both pointers equal, and Next then returns 0 from the start.
  explicit Utf8Units(std::string_view text)
      : p_(reinterpret_cast<const unsigned char*>(text.data())),
        end_(p_ + text.size()) {}

  // The next eight units as two words of four lanes, when they are ASCII
  // and none is NUL; otherwise false, taking nothing.
  bool NextEightAscii(std::uint64_t* low, std::uint64_t* high) {
    // A low surrogate still waiting comes before any byte at p_. Taking eight bytes first would
    // put the units out of order.
    if (pending_ != 0 || end_ - p_ < 8) return false;
    std::uint64_t eight;
    // The text may start at any address, and memcpy reads eight bytes without requiring alignment.
    std::memcpy(&eight, p_, sizeof eight);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    // Puts the first byte of the text into the low bits, the place it has on a little-endian
    // machine.
    eight = __builtin_bswap64(eight);
#endif
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHighs = 0x8080808080808080ull;
    // Nonzero exactly when some byte is 0. For a byte of 0, subtracting 1 gives 0xFF and its
    // complement is 0xFF, so the top bit survives. For 'A', 0x41, the difference 0x40 has no top
    // bit, and nothing remains.
    const bool has_nul = ((eight - kOnes) & ~eight & kHighs) != 0;
    // p_ has not moved yet, so the caller can try four units or a single one from the same place.
    if ((eight & kHighs) != 0 || has_nul) return false;
    *low = Widen(static_cast<std::uint32_t>(eight));
    *high = Widen(static_cast<std::uint32_t>(eight >> 32));
    // Eight ASCII bytes are eight units, so bytes and units advance together here.
    p_ += 8;
    return true;
  }

  // The next four units as the lanes of one word (unit i in bits 16 * i),
  // when they are ASCII and none is NUL; otherwise false, taking nothing.
  bool NextFourAscii(std::uint64_t* word) {
    // Also refuses when fewer than four bytes are left, and Next then takes them singly.
    if (pending_ != 0 || end_ - p_ < 4) return false;
    // Assembled by shifts, so the first byte lands in the low bits on any machine and no byte swap
    // is needed.
    const std::uint32_t four = std::uint32_t{p_[0]} |
                               std::uint32_t{p_[1]} << 8 |
                               std::uint32_t{p_[2]} << 16 |
                               std::uint32_t{p_[3]} << 24;
    // The zero-byte test of NextEightAscii, on four bytes.
    const bool has_nul =
        ((four - 0x01010101u) & ~four & 0x80808080u) != 0;
    if ((four & 0x80808080u) != 0 || has_nul) return false;
    *word = Widen(four);
    // Moves only after the bytes have passed both tests.
    p_ += 4;
    return true;
  }

  // Decodes one unit. Continuation bytes are not checked, which is why the text has to be
  // well-formed. A character of two or three bytes gives one unit, and one of four bytes gives two
  // units over two calls.
  std::uint16_t Next() {
    if (pending_ != 0) {
      const std::uint16_t unit = pending_;
      // Clearing it marks the pair as finished and lets the fast readers work again.
      pending_ = 0;
      return unit;
    }
    // Does not move, so further calls at the end return 0 as well.
    if (p_ == end_) return 0;
    const unsigned lead = *p_;
    if (lead < 0x80) {
      // A NUL byte is left in place. Later calls meet it again and keep returning 0, so nothing
      // behind it is ever read.
      if (lead != 0) ++p_;
      return static_cast<std::uint16_t>(lead);
    }
    // The lead byte alone gives the length of the sequence: from 0xF0 it is 4, from 0xE0 it is 3,
    // otherwise 2.
    const int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (end_ - p_ < length) {
      // Jumping to the end makes a truncated sequence look like the end of the name, to this call
      // and to later ones, and avoids reading beyond the text.
      p_ = end_;  // cut off: cannot happen for well-formed text
      return 0;
    }
    // The mask keeps the payload of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. For the bytes E2 82 AC the code starts as 0x2, becomes 0x82 and ends as 0x20AC.
    std::uint32_t code = lead & (0x7Fu >> length);
    for (int i = 1; i < length; ++i) code = code << 6 | (p_[i] & 0x3Fu);
    p_ += length;
    if (code < 0x10000) return static_cast<std::uint16_t>(code);
    // Splits a code beyond 16 bits into two surrogates. U+1F600 leaves 0xF600, whose upper part
    // 0x3D gives 0xD83D now, and whose lower ten bits, 0x200, give 0xDE00 for the next call.
    code -= 0x10000;
    // At least 0xDC00, so it cannot be confused with 0, which stands for no unit waiting.
    pending_ = static_cast<std::uint16_t>(0xDC00 + (code & 0x3FF));
    return static_cast<std::uint16_t>(0xD800 + (code >> 10));
  }

 private:
  // Four bytes, the first in the low bits, as the lanes of one word.
  static std::uint64_t Widen(std::uint32_t four) {
    // Spreads the bytes in two moves, first by pairs and then singly. 0x44434241 becomes
    // 0x0000444300004241 and then 0x0044004300420041.
    std::uint64_t lanes = four;
    lanes = (lanes | lanes << 16) & 0x0000FFFF0000FFFFull;
    return (lanes | lanes << 8) & 0x00FF00FF00FF00FFull;
  }

  // The next byte not yet decoded. While a low surrogate waits in pending_, p_ already stands past
  // the character it belongs to.
  const unsigned char* p_;
  // One past the last byte; it is never read.
  const unsigned char* end_;
  std::uint16_t pending_ = 0;  // the low surrogate of a pair begun
};

// HashUtf8 over units of any kind, decoded one at a time where they are not
// ASCII.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
std::uint64_t HashUtf8Units(std::string_view name, std::uint64_t hash) {
  // May start in the middle of a name, provided that the units already hashed are a multiple of
  // four. HashUtf8 keeps to this by handing over after whole groups of eight. Otherwise the units
  // would fall into other words than in HashName.
  Utf8Units units(name);
  for (;;) {
    std::uint64_t word;
    std::uint64_t high;
    // Tried on every turn, so after a non-ASCII character the walk returns to the fast route. Each
    // turn that goes on takes eight or four units and keeps the words aligned.
    if (units.NextEightAscii(&word, &high)) {
      hash = HashStep(HashStep(hash, UpperAsciiFour(word)),
                      UpperAsciiFour(high));
      continue;
    }
    // Catches four ASCII units in front of a character that made the group of eight fail, or near
    // the end.
    if (units.NextFourAscii(&word)) {
      hash = HashStep(hash, UpperAsciiFour(word));
      continue;
    }
    word = 0;
    int lanes = 0;
    // Counts units, not bytes. A surrogate pair may be divided between two words: the low half
    // then waits in the reader and opens the next word, as it would in a UTF-16 string.
    for (; lanes < 4; ++lanes) {
      const std::uint16_t unit = units.Next();
      if (unit == 0) break;
      word |= std::uint64_t{unit} << (16 * lanes);
    }
    // No unit means that the name ended on a word boundary, and then no step is due, as in
    // HashName.
    if (lanes > 0) hash = HashStep(hash, FoldFour(word));
    // Fewer than four units means that Next reported the end. A name of exactly four units comes
    // round once more, gathers none and returns here.
    if (lanes < 4) return hash;
  }
}

// Bytes as the lanes of a word: byte i of `bytes` (the lowest first) in
// bits 8 * i.
constexpr std::uint64_t kByteOnes = 0x0101010101010101ull;

// Accepts at most 8 bytes. With fewer, the others stay 0, and the first byte is in the low bits on
// both byte orders.
inline std::uint64_t LoadBytes(const unsigned char* bytes, std::size_t count) {
  std::uint64_t word = 0;
  std::memcpy(&word, bytes, count);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  word = __builtin_bswap64(word);
#endif
  return word;
}

// The last `count` (1 to 7) bytes of a name at least that long, in the
// low lanes.
inline std::uint64_t LoadRest(const unsigned char* bytes, std::size_t count) {
  // Two loads of four that may overlap, both inside the rest. With count 5 the second reads bytes
  // 1 to 4; shifting right by 24 leaves byte 4, which then moves to position 4. With count 4 the
  // shift is by 32 and the second part becomes 0.
  if (count >= 4) {
    return LoadBytes(bytes, 4) |
           LoadBytes(bytes + count - 4, 4) >> (8 * (8 - count)) << 32;
  }
  // One to three bytes: the first, the middle and the last, masked.
  const std::uint64_t three = std::uint64_t{bytes[0]} |
                              std::uint64_t{bytes[count / 2]} << 8 |
                              std::uint64_t{bytes[count - 1]} << 16;
  return three & ((std::uint64_t{1} << (8 * count)) - 1);
}

// True when every byte is ASCII and none is NUL.
constexpr bool AsciiWithoutNulBytes(std::uint64_t bytes) {
  // The top bit of a byte is set in the first part if it is not ASCII, and in the second part if
  // it is 0. One comparison therefore answers for all eight.
  return ((bytes | ((bytes - kByteOnes) & ~bytes)) & (kByteOnes * 0x80)) == 0;
}

// UpperAscii of each byte of ASCII bytes (no byte carries into the next).
constexpr std::uint64_t UpperAsciiBytes(std::uint64_t bytes) {
  // Adds 0x1F to each byte, which sets the top bit from 'a' upwards. The largest sum is 0x7F +
  // 0x1F = 0x9E, so ASCII input cannot carry into the next byte.
  const std::uint64_t from_a = bytes + kByteOnes * (0x80 - 'a');
  // Adds 5 to each byte, which sets the top bit for whatever comes after 'z'.
  const std::uint64_t past_z = bytes + kByteOnes * (0x80 - 'z' - 1);
  // A byte with the first mark but not the second is a small letter; its mark 0x80 shifted down by
  // two is 0x20, the distance to the capital. 'k', 0x6B, gives 0x8A and 0x70 and becomes 0x4B.
  // '{', 0x7B, gives 0x80 in the second sum and stays.
  return bytes - ((from_a & ~past_z & (kByteOnes * 0x80)) >> 2);
}

// Four bytes as the 16-bit lanes of one word.
constexpr std::uint64_t WidenBytes(std::uint64_t four) {
  // Drops the upper four bytes, so a caller may pass a whole group of eight and get the first
  // half.
  std::uint64_t lanes = four & 0xFFFFFFFFu;
  lanes = (lanes | lanes << 16) & 0x0000FFFF0000FFFFull;
  return (lanes | lanes << 8) & 0x00FF00FF00FF00FFull;
}

// HashName for a name held as UTF-8: an ASCII name, the usual one, eight
// bytes at a time straight from its bytes; the walk over units takes over
// at the first eight (or the rest) that are not plain ASCII.
inline std::uint64_t HashUtf8(std::string_view name, std::uint64_t hash) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
  std::size_t left = name.size();
  for (; left >= 8; bytes += 8, left -= 8) {
    const std::uint64_t eight = LoadBytes(bytes, 8);
    // Hands over the hash so far together with the bytes not yet used. This group has not been
    // mixed in, so nothing is counted twice.
    if (!AsciiWithoutNulBytes(eight)) {
      return HashUtf8Units(
          std::string_view(reinterpret_cast<const char*>(bytes), left), hash);
    }
    const std::uint64_t upper = UpperAsciiBytes(eight);
    // The lower four bytes go first, as two words of four units, matching what HashName does with
    // the same eight units.
    hash = HashStep(HashStep(hash, WidenBytes(upper)), WidenBytes(upper >> 32));
  }
  // LoadRest needs at least one byte, and an empty rest must not add a step.
  if (left == 0) return hash;
  const std::uint64_t rest = LoadRest(bytes, left);
  // The lanes past the rest must not count as NUL.
  if (!AsciiWithoutNulBytes(rest | (kByteOnes << (8 * left)))) {
    // A NUL or a non-ASCII byte in the rest needs the unit walk, which stops at the one and
    // decodes the other.
    return HashUtf8Units(
        std::string_view(reinterpret_cast<const char*>(bytes), left), hash);
  }
  const std::uint64_t upper = UpperAsciiBytes(rest);
  hash = HashStep(hash, WidenBytes(upper));
  // A rest of one to four bytes fills one word, and a second step with 0 would change the hash.
  // "Ruby" takes one step, "Tools" takes two.
  return left > 4 ? HashStep(hash, WidenBytes(upper >> 32)) : hash;
}

// Covers both halves of a pair, 0xD800 to 0xDBFF and 0xDC00 to 0xDFFF.
bool IsSurrogateUnit(std::uint16_t unit) {
  return unit >= 0xD800 && unit <= 0xDFFF;
}

// Two units, neither NUL, as CompareNoCaseFixed matches them.
bool SameUnit(std::uint16_t x, std::uint16_t y) {
  // Comes first so that equal surrogates match; the surrogate test below rejects those that
  // differ.
  if (x == y) return true;
  // The or of two numbers is below 0x80 exactly when both are, so one test covers the pair.
  if ((x | y) < 0x80) return UpperAscii(x) == UpperAscii(y);
  if (IsSurrogateUnit(x) || IsSurrogateUnit(y)) return false;
  // Reached only for two different units of which at least one is not ASCII, so most names never
  // ask for the mapping.
  const utils::CaseMapping& mapping = utils::CaseMapping::ForOrdering();
  return Fold(x, mapping) == Fold(y, mapping);
}

// The four lanes of `word`, none of them NUL, against the next four units
// of `units`.
bool SameFourUnits(std::uint64_t word, Utf8Units& units) {
  // Needed when one name offers four plain units and the other does not at the same place. On
  // false, part of `units` has already been used up, so the caller has to stop comparing.
  for (int lane = 0; lane < 4; ++lane) {
    const auto x = static_cast<std::uint16_t>(word >> (16 * lane));
    const std::uint16_t y = units.Next();
    // A 0 means the other name ended here, while the word still has a unit.
    if (y == 0 || !SameUnit(x, y)) return false;
  }
  return true;
}

}  // namespace

// For a single name. Names that CompareNoCaseFixed holds equal get the same value. Different names
// may share one as well, so a match still needs a comparison.
std::uint32_t NoCaseHash(const tessel_ustring& name) noexcept {
  return Finish(HashName(name, kHashStart));
}

// The state after a category and the separator, not yet reduced to 32 bits. A caller can keep it
// and finish it with one key after another through NoCasePairHash, without hashing the category
// again.
std::uint64_t NoCaseHashStart(const tessel_ustring& category) noexcept {
  return HashStep(HashName(category, kHashStart), kHashSeparator);
}

// `start` must come from NoCaseHashStart or NoCaseHashStartUtf8; with those the result equals that
// of the overload taking both names. The result of NoCaseHash will not do, as it has already been
// reduced and lacks the separator.
std::uint32_t NoCasePairHash(std::uint64_t start,
                             const tessel_ustring& key) noexcept {
  return Finish(HashName(key, start));
}

// The value FindListedLevel expects, built in the order HashRow uses for the rows.
std::uint32_t NoCasePairHash(const tessel_ustring& category,
                             const tessel_ustring& key) noexcept {
  return Finish(HashName(
      key, HashStep(HashName(category, kHashStart), kHashSeparator)));
}

// One pass over the category gives two results: the start for pairs, and through name_hash the
// value NoCaseHash gives the same name. name_hash is written without a check, so it must not be
// null.
std::uint64_t NoCaseHashStartUtf8(std::string_view category,
                                  std::uint32_t* name_hash) noexcept {
  const std::uint64_t hash = HashUtf8(category, kHashStart);
  *name_hash = Finish(hash);
  // The separator goes in after the name's own hash was taken from the state, since that one must
  // not contain it.
  return HashStep(hash, kHashSeparator);
}

// Interchangeable with NoCasePairHash: a pair hashed from UTF-8 finds the entry of the same pair
// hashed from UTF-16.
std::uint32_t NoCasePairHashUtf8(std::uint64_t start,
                                 std::string_view key) noexcept {
  return Finish(HashUtf8(key, start));
}

namespace {

// Four bytes as the lanes of one word, byte i in bits 16 * i.
inline std::uint64_t WidenFour(const char* bytes) {
  // Read as unsigned, because a negative char would fill the bits above it and hide the non-ASCII
  // test made afterwards.
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  std::uint64_t lanes = std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
                        std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24;
  lanes = (lanes | lanes << 16) & 0x0000FFFF0000FFFFull;
  return (lanes | lanes << 8) & 0x00FF00FF00FF00FFull;
}

// Four units against four bytes that must be ASCII, as SameFourAscii.
inline bool SameFourBytes(const tessel_ustring::Unit* units,
                          const char* bytes) {
  const std::uint64_t y = WidenFour(bytes);
  // The bytes are tested first. A byte from 0x80 up is part of a longer UTF-8 sequence and must
  // not be taken for the unit of the same number.
  return (y & kNonAsciiLaneBits) == 0 &&
         utils::SameFourAscii(LoadFour(units), y);
}

#if defined(TESSEL_UNIT_LANES_SSE2)
// Eight units against eight bytes that must be ASCII, as SameEightAscii.
inline bool SameEightBytes(const tessel_ustring::Unit* units,
                           const char* bytes) {
  // Loads exactly eight bytes into the lower half, so it does not read beyond them.
  const __m128i packed =
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes));
  // Collects the top bit of each byte; the mask leaves out the empty upper half. Any bit set means
  // non-ASCII, and the full comparison has to decide.
  if ((_mm_movemask_epi8(packed) & 0xFF) != 0) return false;
  const __m128i x = utils::LoadEight(units);
  // Interleaving with zeros turns the bytes into 16-bit units. The xor then gives 0 for equal
  // units and 0x20 for an ASCII letter in its two cases.
  const __m128i difference =
      _mm_xor_si128(x, _mm_unpacklo_epi8(packed, _mm_setzero_si128()));
  const __m128i lower = _mm_or_si128(x, _mm_set1_epi16(0x20));
  // These comparisons are signed. A unit from 0x8000 up counts as negative and fails the first
  // one, so it cannot pass for a letter.
  const __m128i letter =
      _mm_and_si128(_mm_cmpgt_epi16(lower, _mm_set1_epi16('a' - 1)),
                    _mm_cmpgt_epi16(_mm_set1_epi16('z' + 1), lower));
  // A difference of 0x20 is accepted only for letters. '[' is 0x5B and '{' is 0x7B: they differ by
  // 0x20 too, but are different characters.
  const __m128i same = _mm_or_si128(
      _mm_cmpeq_epi16(difference, _mm_setzero_si128()),
      _mm_and_si128(_mm_cmpeq_epi16(difference, _mm_set1_epi16(0x20)), letter));
  // Each matching unit sets two bits of the mask, so all eight agree only at 0xFFFF.
  return _mm_movemask_epi8(same) == 0xFFFF;
}
#endif

// SameUnitsAscii for `count` units against `count` bytes: true when every
// byte is ASCII and each unit is its byte or an ASCII letter that folds
// alike. False leaves the decision to the full comparison.
bool SameAsAsciiBytes(const tessel_ustring::Unit* units, const char* bytes,
                      std::size_t count) {
  // Both names must have at least `count` elements. A NUL in both at the same place counts as
  // equal, which is still right for the caller: names that agree throughout also agree up to their
  // first NUL.
  std::size_t i = 0;
#if defined(TESSEL_UNIT_LANES_SSE2)
  if (count >= 8) {
    // For 13 units this compares 0 to 7, and the return below compares 5 to 12. The overlap does
    // no harm and saves a loop over the tail.
    for (; i + 8 <= count; i += 8) {
      if (!SameEightBytes(units + i, bytes + i)) return false;
    }
    // The last ones again as the eight that end the names.
    return i == count || SameEightBytes(units + count - 8, bytes + count - 8);
  }
#endif
  // With SSE2 this serves 4 to 7 units; without it, every count from 4 up.
  if (count >= 4) {
    for (; i + 4 <= count; i += 4) {
      if (!SameFourBytes(units + i, bytes + i)) return false;
    }
    // For 6 units the loop covers 0 to 3 and this covers 2 to 5.
    return i == count || SameFourBytes(units + count - 4, bytes + count - 4);
  }
  // Reached with three units or fewer, where four could not be loaded without leaving the name.
  for (; i < count; ++i) {
    const auto x = static_cast<std::uint16_t>(units[i]);
    const auto y = static_cast<unsigned char>(bytes[i]);
    if (y >= 0x80) return false;
    // If x is not ASCII the answer is false even though the mapping might fold it to y, because
    // the full comparison settles that case.
    if (x != y && (x >= 0x80 || UpperAscii(x) != UpperAscii(y))) return false;
  }
  return true;
}

}  // namespace

// Tries the cheap comparison first and walks both names only if it fails. Its false is not an
// answer: the lengths also differ when the UTF-8 form needs more bytes than units, or when one
// name carries extra units after a NUL.
bool EqualsNoCaseFixedUtf8(const tessel_ustring& name,
                           std::string_view other) noexcept {
  const tessel_ustring::Unit* units = name.CStr();
  const std::size_t length = name.Length();
  // Names read in the usual letter case, or another one, of ASCII.
  if (length == other.size() &&
      SameAsAsciiBytes(units, other.data(), length)) {
    return true;
  }
  // Starts again from the beginning of both names, as the quick attempt leaves no usable position.
  Utf8Units theirs(other);
  std::size_t i = 0;
  for (;;) {
    std::uint64_t y;
    // The length test has to come first. NextFourAscii consumes what it returns, and if the name
    // then had too few units left, those four would be lost.
    if (i + 4 <= length && theirs.NextFourAscii(&y)) {
      const std::uint64_t x = LoadFour(units + i);
      i += 4;
      if (x == y) continue;  // y holds no NUL, so neither does x
      // Both sides are plain ASCII here, so folding all four lanes at once decides.
      if ((x & kNonAsciiLaneBits) == 0 && !HasNulUnit(x)) {
        if (UpperAsciiFour(x) != UpperAsciiFour(y)) return false;
        continue;
      }
      // x holds a NUL or a unit that is not ASCII, so the lanes are matched one by one. A NUL ends
      // this name while the other still has a unit, which makes them unequal.
      for (int lane = 0; lane < 4; ++lane) {
        const auto a = static_cast<std::uint16_t>(x >> (16 * lane));
        const auto b = static_cast<std::uint16_t>(y >> (16 * lane));
        if (a == 0 || !SameUnit(a, b)) return false;
      }
      continue;
    }
    // With i equal to length this reads the terminating NUL, and the test below returns before i
    // can go further.
    const auto x = static_cast<std::uint16_t>(units[i]);  // units[length] is 0
    const std::uint16_t b = theirs.Next();
    // True only if both names end at the same place.
    if (x == 0 || b == 0) return x == b;
    if (!SameUnit(x, b)) return false;
    ++i;
  }
}

// Neither name knows its length in units, so both are walked through readers. Each turn takes the
// same number of units from both sides, which keeps the positions level.
bool EqualsNoCaseFixedUtf8(std::string_view a, std::string_view b) noexcept {
  Utf8Units ours(a);
  Utf8Units theirs(b);
  for (;;) {
    std::uint64_t x;
    if (ours.NextFourAscii(&x)) {
      std::uint64_t y;
      if (theirs.NextFourAscii(&y)) {
        if (UpperAsciiFour(x) != UpperAsciiFour(y)) return false;
        continue;
      }
      // The four units in x have already left their reader and cannot be put back, so the other
      // name has to be matched against them unit by unit.
      if (!SameFourUnits(x, theirs)) return false;
      continue;
    }
    // Taken when the first name has no four plain units here. One unit from each side is enough,
    // and the next turn tries the fast route again.
    const std::uint16_t u = ours.Next();
    const std::uint16_t v = theirs.Next();
    if (u == 0 || v == 0) return u == v;
    if (!SameUnit(u, v)) return false;
  }
}

namespace {

// The units of a tessel_ustring one at a time, then 0 (as its terminating
// NUL), again and again.
class Utf16Units {
 public:
  // Gives CompareWalk the same Next as Utf8Units. It holds pointers into the string, which must
  // stay alive and unchanged meanwhile.
  explicit Utf16Units(const tessel_ustring& text)
      : p_(text.CStr()), end_(p_ + text.Length()) {}
  std::uint16_t Next() {
    // Unlike Utf8Units, this moves past a NUL inside the string and would go on with the units
    // behind it, so a caller has to stop at the first 0.
    return p_ == end_ ? 0 : static_cast<std::uint16_t>(*p_++);
  }

 private:
  // The next unit to return; it stops at end_ and does not reach the terminator.
  const tessel_ustring::Unit* p_;
  const tessel_ustring::Unit* end_;
};

// The walk of CompareNoCaseFixed over two sources of units: the first pair
// of units that differ decides, ASCII letters folded arithmetically,
// surrogates never folded, every other unit by the process's mapping.
template <typename A, typename B>
int CompareWalk(A& a, B& b) {
  // Returns -1, 0 or 1. Both readers advance by one unit a turn, so x and y come from the same
  // position of the two names.
  for (;;) {
    const std::uint16_t x = a.Next();
    const std::uint16_t y = b.Next();
    // Equal units need no folding, surrogates included. Two zeros mean that both names ended
    // without a difference.
    if (x == y) {
      if (x == 0) return 0;
      continue;
    }
    if ((x | y) < 0x80) {
      const std::uint16_t upper_x = UpperAscii(x);
      const std::uint16_t upper_y = UpperAscii(y);
      if (upper_x == upper_y) continue;
      // Capitals decide the order, so "_", 0x5F, comes after "a", which folds to 0x41. A name that
      // is the beginning of another comes first, as its 0 is below any ASCII character.
      return upper_x < upper_y ? -1 : 1;
    }
    const bool surrogate_x = IsSurrogateUnit(x);
    const bool surrogate_y = IsSurrogateUnit(y);
    const utils::CaseMapping& mapping = utils::CaseMapping::ForOrdering();
    // Fold returns a surrogate unchanged, so two different surrogates are ordered by their plain
    // values.
    const std::uint16_t upper_x = Fold(x, mapping);
    const std::uint16_t upper_y = Fold(y, mapping);
    // If the folded values agree and no surrogate is involved, neither branch returns and the loop
    // goes on to the next pair.
    if (surrogate_x || surrogate_y || upper_x != upper_y) {
      return upper_x < upper_y ? -1 : 1;
    }
  }
}

}  // namespace

// Orders without first converting the UTF-8 name, which is decoded as far as the first difference
// and no further.
int CompareNoCaseFixedUtf8(const tessel_ustring& a,
                           std::string_view b) noexcept {
  Utf16Units ours(a);
  Utf8Units theirs(b);
  return CompareWalk(ours, theirs);
}

// The result is the UTF-16 order even though both names are UTF-8. The two orders can differ:
// U+1F600 starts with the unit 0xD83D and sorts before U+FF21, while its first byte 0xF0 is above
// 0xEF.
int CompareNoCaseFixedUtf8(std::string_view a, std::string_view b) noexcept {
  Utf8Units ours(a);
  Utf8Units theirs(b);
  return CompareWalk(ours, theirs);
}

// For callers without a ready hash; it costs one pass over both names and then takes the same
// route.
bool FindListedLevel(const tessel_ustring& category, const tessel_ustring& key,
                     EShareLevel* level) noexcept {
  return FindListedLevel(category, key,
                         NoCasePairHash(category, key), level);
}

// `hash` must be the NoCasePairHash of these very names. With another value the search would begin
// at the wrong slot or look for the wrong tag, and could miss a listed pair. False means not
// listed and leaves *level untouched.
bool FindListedLevel(const tessel_ustring& category, const tessel_ustring& key,
                     std::uint32_t hash, EShareLevel* level) noexcept {
  const std::uint32_t tag = hash & kRowTagMask;
  // Ends at the first empty slot. There is always one, since 577 rows cannot fill 2048 slots, so a
  // pair that is not listed does not loop for ever.
  for (std::size_t at = hash & kSlotMask; kRowHash.slots[at] != 0;
       at = (at + 1) & kSlotMask) {
    const std::uint32_t slot = kRowHash.slots[at];
    // The slot belongs to another row that was placed on this path, so the search moves on.
    // Stopping here would lose rows that were pushed further along by a collision.
    if ((slot & kRowTagMask) != tag) continue;
    // Takes back the one that BuildRowHash added to the index. An empty slot would give -1 here,
    // but the loop condition has ruled that out.
    const RawRow& row = kRows[(slot & 0xFFFF) - 1];
    // Fetched only when a tag agrees, so the usual lookup of an unlisted pair does not need it.
    const utils::CaseMapping& mapping = utils::CaseMapping::ForOrdering();
    // Equal tags do not prove equal names, as different pairs can share 16 bits. Both names have
    // to match, because keys such as "curPage" appear under many categories.
    if (SameName(category, row.category, mapping) &&
        SameName(key, row.key, mapping)) {
      // A caller that only wants to know whether the pair is listed may pass null.
      if (level != nullptr) *level = row.level;
      return true;
    }
  }
  return false;
}

// Every call copies all the rows, so a caller that only reads is better served by ShareLevelTable.
// Changes to the copy do not reach the shared table, and the lookups use neither of them.
std::vector<LevelTableRow> BuildShareLevelTable() {
  // Copies of the decoded names: the caller may take their storage.
  return ShareLevelTable();
}

}  // namespace prefs
}  // namespace tessel
