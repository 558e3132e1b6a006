/*
 * Holds the run detail view's CSS as one compile-time string, so the rules are built into the
 * program and no style file is read at run time. Rules and elements meet only through ids and
 * class names: the stored procedure chip, for instance, sets wf-chip-sql and wf-payload-popover as
 * plain text, and a name changed on one side alone silently loses its styling. Borders and some
 * backgrounds come from the variables --border and --bg1, which are used here without a fallback
 * and so must be defined by another sheet, while --text2 and --bg2 carry their own fallback
 * values.
 */
#pragma once
// The run detail view's own style rules, beside the window's global style sheet.
#include <string_view>

namespace corvane::run_detail {

// The raw string ends at the first closing parenthesis followed by CSS and a quote, so the rules
// must not contain that sequence. The min-height of 0 on the three views lets them shrink below
// their content, which makes them scroll inside the clipped #detail column. A flex-basis of 100%
// in the wrapping analysis bar puts an open popover on a row of its own. Error text starts at 30 +
// 10 = 40px, in line with the 40px margin of the detail block. The timing bar has no width here,
// so its element must supply one.
inline constexpr std::string_view kRunDetailCss = R"CSS(
#detail { flex: 1; min-width: 0; display: flex; flex-direction: column; overflow: hidden; }
#detail-header { display: flex; justify-content: space-between; align-items: center; gap: 8px; padding: 8px 12px;
  border-bottom: 1px solid var(--border); flex-wrap: wrap; }
.detail-header-left { display: flex; align-items: center; gap: 12px; min-width: 0; }
.detail-header-left h2 { font-size: 15px; margin: 0; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.detail-header-right { display: flex; align-items: center; gap: 6px; flex-wrap: wrap; }
.detail-tabs { display: flex; gap: 2px; }
.detail-tab { background: none; border: 1px solid transparent; color: var(--text2, inherit); padding: 3px 10px;
  border-radius: 4px; cursor: pointer; font-size: 12px; }
.detail-tab.active { border-color: var(--border); background: var(--bg2, rgba(127,127,127,0.15)); color: inherit; }
.btn-toggle.on { outline: 1px solid #f85149; }
.live-badge { color: #f85149; font-weight: 700; font-size: 11px; animation: rd-pulse 1.2s infinite; }
@keyframes rd-pulse { 50% { opacity: 0.4; } }
.wf-analysis-bar { display: flex; flex-wrap: wrap; gap: 6px; padding: 6px 12px; border-bottom: 1px solid var(--border);
  position: relative; align-items: center; }
.wf-chip-sb { background: rgba(0,120,212,0.15); }
.wf-chip-blob { background: rgba(0,133,117,0.15); }
.wf-chip-timer { background: rgba(127,127,127,0.15); }
.wf-chip-sql { background: rgba(184,134,11,0.15); }
.wf-chip-liquid { background: rgba(73,130,5,0.15); }
.wf-dir { font-size: 9px; margin-right: 3px; opacity: 0.8; }
.wf-type { font-weight: 700; margin-right: 4px; font-size: 10px; }
.wf-chip-payload-btn { background: none; border: none; cursor: pointer; padding: 0 0 0 4px; font-size: 11px; }
.wf-payload-popover { flex-basis: 100%; border: 1px solid var(--border); border-radius: 6px; background: var(--bg1);
  padding: 6px 8px; }
.wf-payload-popover-header { display: flex; justify-content: space-between; align-items: center; font-size: 12px;
  font-weight: 600; }
.wf-payload-code { max-height: 220px; overflow: auto; font-size: 11px; margin: 6px 0 0; }
.wf-payload-copy-btn { font-size: 11px; cursor: pointer; }
#runs, #status-view, #source-view { flex: 1; overflow: auto; min-height: 0; }
#runs { padding: 8px 12px; }
.run-block { border: 1px solid var(--border); border-radius: 6px; margin-bottom: 8px; overflow: hidden; }
.run-header { display: flex; align-items: center; gap: 8px; padding: 6px 10px; font-size: 12px;
  background: var(--bg1); }
.run-status { font-weight: 700; padding: 1px 6px; border-radius: 3px; font-size: 11px; }
.run-status.succeeded { color: #3fb950; }
.run-status.failed, .run-status.timedout, .run-status.cancelled { color: #f85149; }
.run-status.running { color: #d29922; }
.failures-only-empty { padding: 6px 10px; font-size: 12px; opacity: 0.7; }
.az-events-strip { border-top: 1px solid var(--border); }
.az-events-strip.error .az-events-header { color: #f85149; opacity: 1 !important; }
.action-row { display: flex; align-items: center; gap: 6px; padding: 3px 10px; font-size: 12px;
  border-top: 1px solid rgba(127,127,127,0.12); }
.action-row-live { background: rgba(210,153,34,0.06); }
.action-expand, .action-expand-placeholder { width: 18px; flex-shrink: 0; display: inline-block; }
.action-icon { width: 18px; text-align: center; flex-shrink: 0; }
.action-icon.spin { animation: rd-spin 1s linear infinite; }
@keyframes rd-spin { to { transform: rotate(360deg); } }
.action-name { flex: 0 1 260px; min-width: 80px; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
.action-duration { width: 56px; text-align: right; opacity: 0.8; font-variant-numeric: tabular-nums; }
.timing-bar-bg { flex: 1; height: 6px; background: rgba(127,127,127,0.15); border-radius: 3px; min-width: 40px; }
.timing-bar { height: 6px; border-radius: 3px; background: #8b949e; }
.timing-bar.succeeded { background: #3fb950; }
.timing-bar.failed, .timing-bar.timedout { background: #f85149; }
.timing-bar.running, .timing-bar.waiting { background: #d29922; }
.timing-bar.skipped { background: rgba(127,127,127,0.4); }
.action-error, .action-warning, .action-export-note, .action-detail-cut { font-size: 11px; padding: 2px 10px 4px;
  margin-left: 30px; white-space: pre-wrap; word-break: break-word; }
.action-error, .action-export-note.error { color: #f85149; }
.action-warning { color: #d29922; }
.action-export-note { opacity: 0.85; }
.action-detail-pre { margin: 2px 10px 6px 40px; background: rgba(127,127,127,0.08); border-radius: 4px; padding: 6px;
  font-size: 11px; max-height: 320px; overflow: auto; white-space: pre-wrap; word-break: break-word; }
.status-container { padding: 10px 12px; }
.status-card.unhealthy { display: flex; gap: 8px; border-left: 3px solid #f85149; padding: 6px 10px; }
.status-logs-scroll { padding: 6px 12px; font-family: monospace; font-size: 12px; }
.log-line { display: flex; gap: 8px; }
.log-time { opacity: 0.6; flex-shrink: 0; }
.log-msg.ok { color: #3fb950; }
.log-msg.warn { color: #d29922; }
.log-msg.error { color: #f85149; }
.inline-svc { display: inline-flex; align-items: center; gap: 3px; padding: 1px 6px; border-radius: 4px;
  border: 1px solid var(--border); font-size: 12px; margin: 0 2px; background: none; color: inherit; }
.inline-svc-stopped { cursor: pointer; }
.inline-svc-running .inline-svc-icon { color: #3fb950; }
.source-wrap { position: relative; display: flex; flex-direction: column; height: 100%; }
.source-toolbar { position: absolute; top: 6px; right: 14px; display: flex; gap: 4px; z-index: 10; }
.source-copy-btn { cursor: pointer; font-size: 13px; padding: 2px 6px; }
.source-copy-failed { position: absolute; top: 8px; left: 50%; transform: translateX(-50%); color: #f85149;
  font-size: 12px; z-index: 20; }
.source-body { display: flex; flex: 1; min-height: 0; }
#outline-resize { width: 4px; cursor: col-resize; flex-shrink: 0; background: var(--border); }
#source-pre { flex: 1; margin: 0; padding: 10px 12px; overflow: auto; font-size: 12px; line-height: 18px;
  white-space: pre; tab-size: 2; }
)CSS";

}  // namespace corvane::run_detail
