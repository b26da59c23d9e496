// What the status page (index.html) adds to its window, for `tsc` and
// editors.

interface Window {
  /**
   * Shows the section named by `state` ("loading" or "error") with
   * `message`, or the section's default text when the message is missing
   * or empty; any other state hides both.
   */
  __desktopState(state: string | null, message?: string | null): void;
}
