// Declarations of `window.wrenfoldShell`, the bridge through which a page in
// the shell's window reaches the desktop shell: the commands with their
// arguments and answers, and the events. For editors and `tsc`; a page that
// is plain JavaScript names this file in a `/// <reference path>` comment or
// in its jsconfig.json / tsconfig.json.
//
// Every call is checked against the shell's access rules before the command
// runs (docs/page-api.md): the status page may call everything; the reader
// page (http://127.0.0.1:PORT/) may call app_version, check_update,
// update_status and cancel_update, and listen and unlisten; any other page
// nothing. A refused, unknown or failing call rejects its promise with the
// shell's error text, a string (never an Error object), for example
// "command NAME not allowed on this page".

declare namespace WrenfoldShell {
  /** A JSON value: what an event carries. */
  type Json = string | number | boolean | null | Json[] | { [key: string]: Json };

  /** Arguments of a command that takes none: omitted or an empty object. */
  type NoArguments = Record<string, never>;

  /** The window a window command acts on; the calling window when omitted. Only "main" exists. */
  interface WindowArguments {
    label?: string;
  }

  /** Physical pixels; divide by the scale factor for logical ones. */
  interface Size {
    width: number;
    height: number;
  }

  /** Physical pixels on the virtual screen. */
  interface Position {
    x: number;
    y: number;
  }

  interface WindowState {
    visible: boolean;
    focused: boolean;
    maximized: boolean;
    minimized: boolean;
    fullscreen: boolean;
  }

  interface Monitor {
    name: string;
    position: Position;
    size: Size;
    scale_factor: number;
    work_area: { position: Position; size: Size };
  }

  /** The folders `path_folder` names: the shell's data folder and its `logs` folder, the user's folders, the temporary folder. */
  type FolderName = "data" | "log" | "home" | "documents" | "downloads" | "desktop" | "pictures" | "temp";

  type UpdatePhase = "idle" | "checking" | "downloading" | "verifying" | "installing";

  /**
   * The update run's progress: the answer of `update_status` and the payload
   * of the event `desktop-update-progress`. Before the first run it is
   * `{ phase: "idle" }` alone.
   */
  interface UpdateProgress {
    phase: UpdatePhase;
    /** Bytes of the package received so far. */
    downloaded?: number;
    /** The package's size when the server named it, else null. */
    total?: number | null;
  }

  /** One command: what it takes and what its promise resolves with. */
  interface Command<Arguments, Answer> {
    arguments: Arguments;
    answer: Answer;
  }

  /**
   * The commands by name. The first five are the shell's own (the reader
   * page may call all but restart_core); the rest, the default set, are for
   * the status page only.
   */
  interface Commands {
    /** The shell's version, "0.4.9". */
    app_version: Command<NoArguments | undefined, string>;
    /** "restarting": stops the reader core and starts a new one (status page only). */
    restart_core: Command<NoArguments | undefined, string>;
    /** A text saying what the update check found or installed. */
    check_update: Command<NoArguments | undefined, string>;
    /** The last update progress record. */
    update_status: Command<NoArguments | undefined, UpdateProgress>;
    /** "正在取消下载…": cancels the running update download (an error when there is none). */
    cancel_update: Command<NoArguments | undefined, string>;

    /** The web view area's size. */
    window_inner_size: Command<WindowArguments | undefined, Size>;
    /** The window's size with its frame. */
    window_outer_size: Command<WindowArguments | undefined, Size>;
    /** The web view area's place on the screen. */
    window_inner_position: Command<WindowArguments | undefined, Position>;
    /** The frame's place on the screen. */
    window_outer_position: Command<WindowArguments | undefined, Position>;
    window_state: Command<WindowArguments | undefined, WindowState>;
    window_title: Command<WindowArguments | undefined, string>;
    /** Physical pixels per logical pixel. */
    window_scale_factor: Command<WindowArguments | undefined, number>;
    /** Every monitor, the primary one first. */
    window_monitors: Command<WindowArguments | undefined, Monitor[]>;
    /** The monitor holding most of the window, or null. */
    window_current_monitor: Command<WindowArguments | undefined, Monitor | null>;
    /** Maximises the window, or restores it when maximised. */
    window_toggle_maximize: Command<WindowArguments | undefined, null>;
    webview_open_devtools: Command<WindowArguments | undefined, null>;
    webview_close_devtools: Command<WindowArguments | undefined, null>;
    webview_is_devtools_open: Command<WindowArguments | undefined, boolean>;
    /** "Wrenfold Reader". */
    app_name: Command<NoArguments | undefined, string>;
    /** "com.harlowmede.wrenfoldreader". */
    app_identifier: Command<NoArguments | undefined, string>;
    /** How this build was packaged, or null for a plain build. */
    app_bundle_type: Command<NoArguments | undefined, "deb" | "rpm" | "appimage" | "msi" | "nsis" | null>;
    /** The folder's full path; an error when the system names no such folder. */
    path_folder: Command<{ folder: FolderName }, string>;
  }

  type CommandName = keyof Commands;
  type Arguments<K extends CommandName> = Commands[K]["arguments"];
  type Answer<K extends CommandName> = Commands[K]["answer"];
  /** The commands whose arguments may be left out. */
  type CommandWithOptionalArguments = {
    [K in CommandName]: undefined extends Arguments<K> ? K : never;
  }[CommandName];
  /** The commands that must be given arguments. */
  type CommandWithArguments = Exclude<CommandName, CommandWithOptionalArguments>;

  /** The events the shell sends, by name, with their payloads. */
  interface Events {
    /** Each step of an update run; the status page follows it. */
    "desktop-update-progress": UpdateProgress;
  }

  interface Bridge {
    /** Calls a command; resolves with its answer, rejects with the shell's error text. */
    invoke<K extends CommandWithOptionalArguments>(
      command: K,
      args?: Exclude<Arguments<K>, undefined>,
    ): Promise<Answer<K>>;
    invoke<K extends CommandWithArguments>(command: K, args: Arguments<K>): Promise<Answer<K>>;

    /**
     * Calls `handler` with the payload of each `event` from now on; resolves
     * with the id that `unlisten` takes. Event names are letters, digits and
     * `-/:_`.
     */
    listen<E extends keyof Events>(event: E, handler: (payload: Events[E]) => void): Promise<number>;
    /** An event that pages send each other (`emit`). */
    listen(event: string, handler: (payload: Json) => void): Promise<number>;

    /** Ends the subscription `id` of `listen`. */
    unlisten(event: string, id: number): Promise<void>;

    /** Sends `event` with `payload` (null when left out) to every page that listens (status page only). */
    emit(event: string, payload?: Json): Promise<void>;
  }
}

interface Window {
  /** The bridge to the desktop shell; only in the shell's window. */
  readonly wrenfoldShell?: WrenfoldShell.Bridge;
}
