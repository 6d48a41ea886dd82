import "./theme/index.css";
import { startPage } from "./entry/start";

startPage();
